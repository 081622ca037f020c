/*
 * Accessors that reach the session held by clientServices(), and that session's identity and slot
 * data.
 */
#include "account/session.h"

#include "start/services.h"

namespace qv {

ClientSession &clientSession() { return clientServices().session(); }

Identity &processIdentity() { return clientSession().identity; }

SlotData &processSlotData() { return clientSession().slotData; }

} // namespace qv
