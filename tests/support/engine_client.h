#pragma once
// A chat engine of its own in the test process, as one client on one
// loopback address: its identity, its slots, and the engine over them.
// Tests run several side by side, each on its own address.
#include "chat/engine.h"
#include "client/identity.h"
#include "client/slots.h"
#include "client/clientui.h"

#include <QString>
#include <memory>

namespace qvtest {

// Engine options on these ports; a start waits `receiptWaitSeconds` for the
// partner's receipt.
qv::EngineOptions engineOptions(int peerPort, int gatewayPort, double receiptWaitSeconds = 5);

struct EngineClient {
    EngineClient() = default;
    EngineClient(const QString &account, const QString &name, const QString &ip, const qv::EngineOptions &options);

    // (Re)makes the engine for account and name, bound to ip; what it asks
    // of the screen goes to `ui` unless the options name other hooks.
    void makeEngine(const QString &account, const QString &name, const QString &ip, qv::EngineOptions options);
    // This client as a row of another's user grid.
    qv::ChatPartner asPartner() const;
    // The text of a slot's chat box; empty when the slot has none.
    QString boxText(int slot) const;

    qv::Identity id;
    qv::SlotData table;
    qv::ClientUi ui;
    std::unique_ptr<qv::ChatEngine> engine;
};

} // namespace qvtest
