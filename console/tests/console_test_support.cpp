/*
 * Gives each test a key service in its own temporary tree and an automatic operator for modal
 * windows. ServiceTree writes its port into properties.conf and moves the working directory into
 * the tree, stopping the service and going back when destroyed. ModalDriver checks every 10 ms for
 * a new modal widget and answers it.
 */
#include "console_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>

namespace ct {

// oldDir is read in the initializer, before the directory changes, so the destructor can return to
// it.
ServiceTree::ServiceTree() : oldDir(QDir::currentPath()) {
    tree.setSetting("properties.conf", "SERVER", "port", std::to_string(port));
    QDir::setCurrent(QString::fromStdString(tree.home().string()));
}

ServiceTree::~ServiceTree() {
    server.stop();
    QDir::setCurrent(oldDir);
}

void ServiceTree::start() {
    server = vt::Process::start(tree.velserver(), {}, tree.home());
    // Waits up to 15 s for the port; a service that never listens ends the test with an exception.
    if (!vt::waitForPort(port, 15000)) throw std::runtime_error("velserver did not start");
}

vt::Json ServiceTree::call(const std::string &method, const std::string &path,
                           const std::string &body) const {
    return vt::parseEnvelope(vt::exchange(port, {vt::httpRequest(method, path, body)}, 0).bytes);
}

ModalDriver::ModalDriver() {
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start(10);
}

QStringList ModalDriver::texts() const {
    QStringList out;
    for (const Box &box : boxes) out.append(box.text);
    return out;
}

QStringList ModalDriver::takeTexts() {
    const QStringList all = texts();
    // With five boxes recorded and three taken before, this returns the last two and marks all
    // five taken.
    const QStringList out = all.mid(m_taken);
    m_taken = all.size();
    return out;
}

void ModalDriver::poll() {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || m_seen.contains(modal)) return;
    // A widget is handled once; its address may come back for a later one once it is gone.
    m_seen.insert(modal);
    connect(modal, &QObject::destroyed, this, [this, modal] { m_seen.remove(modal); });

    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        boxes.append({box->windowTitle(), box->text()});
        // Each message box uses at most one queued answer. A text that names none of its buttons
        // leaves OK chosen, and a box without OK falls back to its first button.
        QAbstractButton *pick = box->button(QMessageBox::Ok);
        if (!m_answers.isEmpty()) {
            const QString wanted = m_answers.takeFirst();
            for (QAbstractButton *b : box->buttons())
                if (b->text() == wanted) pick = b;
        }
        if (!pick && !box->buttons().isEmpty()) pick = box->buttons().first();
        // The click is queued rather than made here, so it reaches the box once its own event loop
        // runs. Because it is tied to the button, it is dropped if the box goes first.
        if (pick) QTimer::singleShot(0, pick, &QAbstractButton::click);
        return;
    }
    if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && m_handler) {
        QPointer<QDialog> guard(dialog);
        QTimer::singleShot(0, this, [this, guard] {
            if (guard) m_handler(guard);
        });
    }
}

QString red(const QString &text) {
    return QStringLiteral("<font color='red'>%1</font>").arg(text);
}

}  // namespace ct
