#include "shell/MRSingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
constexpr int kTimeoutMs = 2000;

bool handOver(const std::string& bundle) {
    QLocalSocket socket;
    socket.connectToServer(MRSingleInstance::socketPath());
    if (!socket.waitForConnected(kTimeoutMs)) return false;
    // One line whatever bytes the name holds (a newline or bytes that are no UTF-8 too).
    socket.write(QByteArray::fromStdString(bundle).toPercentEncoding("/") + '\n');
    if (!socket.waitForBytesWritten(kTimeoutMs)) return false;
    // The editor answers once it has the request, so nothing is lost when we exit.
    socket.waitForReadyRead(kTimeoutMs);
    return true;
}
}  // namespace

QString MRSingleInstance::socketPath() {
    // The runtime folder is the user's own (mode 0700), so no other user can answer for us.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::homePath();
    return dir + "/Mirelo.editor";
}

std::unique_ptr<MRSingleInstance> MRSingleInstance::claim(const std::string& bundle) {
    if (handOver(bundle)) return nullptr;
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath())) {
        // Either another editor started this instant, or one died and left its socket.
        if (handOver(bundle)) return nullptr;
        QLocalServer::removeServer(socketPath());
        if (!server->listen(socketPath())) return std::unique_ptr<MRSingleInstance>(
            new MRSingleInstance(nullptr));  // run alone rather than not at all
    }
    return std::unique_ptr<MRSingleInstance>(new MRSingleInstance(std::move(server)));
}

MRSingleInstance::MRSingleInstance(std::unique_ptr<QLocalServer> server) : mServer(std::move(server)) {
    if (mServer) connect(mServer.get(), &QLocalServer::newConnection, this, &MRSingleInstance::accept);
}

MRSingleInstance::~MRSingleInstance() = default;

void MRSingleInstance::accept() {
    while (QLocalSocket* socket = mServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) return;
            const QByteArray bundle = QByteArray::fromPercentEncoding(socket->readLine().trimmed());
            socket->write("ok\n");
            socket->flush();
            emit openRequested(bundle);
        });
    }
}
