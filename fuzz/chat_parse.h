#pragma once
// Every reader a received chat message can reach after framing: the
// connection's classification, the peer-message steps and the FILE readers.
#include "protocol/wire.h"

#include <QByteArray>
#include <QString>

namespace qvfuzz {

inline void parseChatMessage(const QByteArray &raw, const QString &text)
{
    using namespace qv::wire;
    for (Via via : {Via::ChatSocket, Via::Gateway})
        classify(text, via);
    classifyPeer(text);
    parseHead(text);
    parseChatLine(text);
    isEmptyChatStart(text);
    isReceipt(text);
    parseProfileRequest(text);
    parseProfileReply(text);
    parseInfoRequest(text);
    parseInfoReply(text);
    parseRegistration(text);
    parseOwnWelcome(text);
    parseForeignWelcome(text);
    isRoster(text);
    parseRoster(text);
    parseDeparture(text);
    parseUserGone(text);
    isListRequest(text);
    isBusyReply(text);
    parseLockNotice(text);
    parseTextFilePush(text);
    cutSuffix(text);
    suffixOf(text);
    fileNumber(raw);
    parseFileOffer(raw);
    parseFileAccept(raw);
    if (const auto data = fileBlockData(raw); data && data->size() > raw.size())
        __builtin_trap();
}

} // namespace qvfuzz
