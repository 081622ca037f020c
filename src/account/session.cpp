#include "account/session.h"

namespace qv {

ClientSession &clientSession()
{
    static ClientSession session;
    return session;
}

Identity &processIdentity() { return clientSession().identity; }

SlotData &processSlotData() { return clientSession().slotData; }

} // namespace qv
