/*
 * Builds the test-side chat engine for one client. engineOptions fills in the ports and the
 * receipt wait. makeEngine drops any old engine, sets the identity, binds the options to the
 * client's own address and falls back to this client's ui hooks before it builds the engine over
 * id and table.
 */
#include "engine_client.h"

namespace qvtest {

qv::EngineOptions engineOptions(int peerPort, int gatewayPort, double receiptWaitSeconds)
{
    qv::EngineOptions o;
    o.peerPort = peerPort;
    o.gatewayPort = gatewayPort;
    o.receiptWaitSeconds = receiptWaitSeconds;
    return o;
}

EngineClient::EngineClient(const QString &account, const QString &name, const QString &ip,
                           const qv::EngineOptions &options)
{
    makeEngine(account, name, ip, options);
}

void EngineClient::makeEngine(const QString &account, const QString &name, const QString &ip, qv::EngineOptions options)
{
    // The old engine is destroyed before id changes, so it never exists alongside the new one.
    engine.reset();
    id.myAccount = account;
    id.myUserName = name;
    id.myIp = ip;
    options.bindAddress = ip;
    if (!options.ui)
        options.ui = &ui;
    engine = std::make_unique<qv::ChatEngine>(id, table, options);
}

qv::ChatPartner EngineClient::asPartner() const { return {id.myIp, id.myUserName, id.myAccount, QString()}; }

QString EngineClient::boxText(int slot) const
{
    // The box index is checked against boxes before at() is called, so a slot whose box is -1 or
    // past the end of the list gives an empty string.
    return qv::SlotTable::isSlot(slot) && table.box[slot] >= 0 && table.box[slot] < int(table.boxes.size())
               ? table.boxes.at(table.box[slot]).text
               : QString();
}

} // namespace qvtest
