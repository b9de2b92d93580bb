#pragma once
// One editor per user: the first one listens on a local socket in the user's private runtime
// folder; a second start hands its bundle over to it and exits.

#include <QObject>

#include <memory>
#include <string>

class QLocalServer;

class MRSingleInstance : public QObject {
    Q_OBJECT
  public:
    // Becomes the user's editor, or, when one runs already, hands it `bundle` (an absolute
    // path, the system's bytes; empty only brings it forward) and returns null.
    static std::unique_ptr<MRSingleInstance> claim(const std::string& bundle);
    ~MRSingleInstance() override;

    static QString socketPath();

  signals:
    // Another start asked to open this bundle, its path's bytes (empty: just to come forward).
    void openRequested(const QByteArray& bundle);

  private:
    explicit MRSingleInstance(std::unique_ptr<QLocalServer> server);
    void accept();

    std::unique_ptr<QLocalServer> mServer;
};
