// What the console's tests share: a key service in a fresh run tree of its own, with the console's
// working directory set to it, and a driver that answers the console's modal dialogs and message
// boxes as an operator would while recording what they said.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "testsupport/testsupport.h"

class QDialog;

namespace ct {

// A run tree in a temporary directory with velserver configured for a free loopback port; the
// process's working directory is the tree's home while the object lives.
class ServiceTree {
  public:
    ServiceTree();
    ~ServiceTree();

    vt::WorkTree tree;
    uint16_t port = vt::freeLoopbackPort();

    void start();
    void stop() { server.stop(); }
    bool running() { return server.running(); }
    pid_t pid() const { return server.pid(); }

    // One request straight to the service, past the console: the envelope, or null.
    vt::Json call(const std::string &method, const std::string &path, const std::string &body = "") const;
    std::string properties() const { return vt::readFile(tree.file("properties.conf")); }
    std::string log() const { return vt::readFile(tree.file("velserver.log")); }
    bool logHas(const std::string &text) const { return log().find(text) != std::string::npos; }

  private:
    vt::Process server;
    QString oldDir;
};

struct Box {
    QString title;
    QString text;
};

// Polls for the active modal widget. A message box is recorded and answered with the next queued
// button text (its OK or first button otherwise); any other dialog is handed, once, to the
// handler, which fills it in and presses its buttons.
class ModalDriver : public QObject {
    Q_OBJECT

  public:
    using Handler = std::function<void(QDialog *)>;

    ModalDriver();
    void onDialog(Handler handler) { m_handler = std::move(handler); }
    void answerNext(const QString &buttonText) { m_answers.append(buttonText); }

    QList<Box> boxes;
    QStringList texts() const;
    // The texts recorded since the last call.
    QStringList takeTexts();

  private:
    QTimer m_timer;
    Handler m_handler;
    QStringList m_answers;
    QSet<QObject *> m_seen;
    int m_taken = 0;
    void poll();
};

// "<font color='red'>text</font>", as the console shows its results.
QString red(const QString &text);

}  // namespace ct
