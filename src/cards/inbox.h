#pragma once
// Cards and icons arriving in a chat slot, as the chat dispatch hands them
// over (registered for the Card and Icon contents of a chat line):
//  - a card is stored as the next free card file in kdat1, its line added
//    to the slot's chat box, and its path queued on the engine's card queue;
//  - an icon's line is added and the slot icon (the chat box's tag) becomes
//    the message's text from its ":(".
// The windows learn of a queued card from cardInbox().
#include <QObject>
#include <QString>

namespace qv {
class ChatEngine;
}

namespace qv::cards {

class CardInbox : public QObject {
    Q_OBJECT
signals:
    // A card file was stored and queued on the engine's card queue.
    void cardQueued(qv::ChatEngine *engine, const QString &path);
};

CardInbox &cardInbox();

} // namespace qv::cards
