#pragma once
// One running program per user and display. The first start holds a lock file in the user's
// runtime folder and, once the GUI exists, a local socket beside it; a later start finds the lock
// taken, asks the first one through the socket to raise its control panel and ends. A lock or
// socket left behind by a program that died is taken over.

#include <QLockFile>
#include <QString>

#include <functional>
#include <string>

class QLocalServer;

namespace vexmir {

class SingleInstance {
  public:
    // Tries to take the lock for the key (user and display, see instance_key()).
    explicit SingleInstance(const std::string& key);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process holds the lock: no other instance of the key is alive.
    bool is_first() const { return first_; }
    // From a later start: asks the running instance to raise its control panel; true when it
    // confirmed. False while the first one is still starting (its socket does not exist yet).
    bool ask_first_to_raise() const;
    // From the first start, once the application object exists: answers raise requests on the
    // GUI thread with on_raise. A socket left by a program that died is replaced.
    void serve(std::function<void()> on_raise);

  private:
    QString socket_path_;
    QLockFile lock_;
    bool first_ = false;
    // Owned by the application object, which closes it (removing the socket) when it goes.
    QLocalServer* server_ = nullptr;
};

}  // namespace vexmir
