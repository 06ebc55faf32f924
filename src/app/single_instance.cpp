/*
 * Uses a lock file to decide which start is the first and a local socket to let later starts reach
 * it. Both paths come from the same key, so starts with equal keys meet at the same files. The
 * constructor settles the lock; after that the first start calls serve() and a later one calls
 * ask_first_to_raise(). The two sides exchange one line each: a request, then an answer once the
 * callback has run.
 */
#include "single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include "logging.h"

namespace vexmir {
namespace {

auto log() { return logging::get("main"); }

constexpr int CONNECT_TIMEOUT_MS = 1000;
constexpr int ANSWER_TIMEOUT_MS = 3000;
const QByteArray RAISE_REQUEST = "raise\n";
const QByteArray RAISE_ANSWER = "raised\n";

QString instance_folder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder the temporary folder serves, and the later starts arrive at the
    // same fallback.
    if (folder.isEmpty()) folder = QDir::tempPath();
    QDir().mkpath(folder);
    return folder;
}

QString instance_base(const std::string& key) {
    return instance_folder() + "/vexmir-" + QString::fromStdString(key);
}

}  // namespace

SingleInstance::SingleInstance(const std::string& key)
    : socket_path_(instance_base(key) + ".socket"), lock_(instance_base(key) + ".lock") {
    // A lock is stale only when its owner is gone, however old it is.
    lock_.setStaleLockTime(0);
    // Does not wait: a lock held by another process fails at once.
    if (lock_.tryLock(0)) {
        first_ = true;
    } else if (lock_.error() != QLockFile::LockFailedError) {
        // The lock file could not be made, for instance in a folder without write permission. The
        // program still counts as first, but serve() then does nothing because the lock is not
        // held.
        log()->warn("Could not create the instance lock {}; starting anyway",
                    lock_.fileName().toStdString());
        first_ = true;
    }
}

bool SingleInstance::ask_first_to_raise() const {
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) return false;
    socket.write(RAISE_REQUEST);
    if (!socket.waitForBytesWritten(CONNECT_TIMEOUT_MS)) return false;
    // The answer may arrive in pieces, so this reads on until its full length is there. The time
    // limit applies to each wait, not to the whole loop.
    while (socket.bytesAvailable() < RAISE_ANSWER.size())
        if (!socket.waitForReadyRead(ANSWER_TIMEOUT_MS)) return false;
    return socket.readLine() == RAISE_ANSWER;
}

void SingleInstance::serve(std::function<void()> on_raise) {
    if (!lock_.isLocked()) return;
    // Holding the lock means whatever socket is there belongs to a program that died.
    QLocalServer::removeServer(socket_path_);
    server_ = new QLocalServer(QCoreApplication::instance());
    // Has to be set before listen(), which applies it when creating the socket: access is limited
    // to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket_path_)) {
        log()->warn("Later starts cannot reach this one: {}", server_->errorString().toStdString());
        return;
    }
    QLocalServer* server = server_;
    QObject::connect(server, &QLocalServer::newConnection, server, [server, on_raise] {
        // Takes all connections that are waiting, since several may have come in by the time this
        // runs.
        while (QLocalSocket* client = server->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client,
                             &QLocalSocket::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, on_raise] {
                // Part of a line stays in the buffer until a later readyRead completes it.
                if (!client->canReadLine()) return;
                if (client->readLine() != RAISE_REQUEST) {
                    client->disconnectFromServer();
                    return;
                }
                log()->info("Another start of Vexmir asked for the control panel");
                on_raise();
                // Written after on_raise returns, so the answer confirms that the request was
                // carried out.
                client->write(RAISE_ANSWER);
                client->flush();
            });
        }
    });
}

}  // namespace vexmir
