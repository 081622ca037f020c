#pragma once
// A fake gateway made of raw loopback sockets: accepts every connection,
// records what it receives and answers through `answer` (registration ->
// welcome, greeting -> receipt).
#include "platform/socket.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace qvtest {

struct FakeGateway {
    qv::QvSocket listener;
    std::vector<std::unique_ptr<qv::QvSocket>> conns;
    QStringList got;
    std::function<QString(const QString &)> answer;

    bool start(const QString &address, int port)
    {
        listener.setBindAddress(address);
        listener.setLocalPort(port);
        QObject::connect(&listener, &qv::QvSocket::connectionRequest, &listener, [this](int rid) {
            auto s = std::make_unique<qv::QvSocket>();
            qv::QvSocket *raw = s.get();
            QObject::connect(raw, &qv::QvSocket::dataArrival, raw, [this, raw](qint64) {
                const QString t = raw->getText();
                got << t;
                if (answer) {
                    const QString a = answer(t);
                    if (!a.isEmpty())
                        raw->sendText(a);
                }
            });
            raw->accept(rid);
            conns.push_back(std::move(s));
        });
        return listener.listen();
    }
};

} // namespace qvtest
