// Windows asks a program to end in two ways that do not go through its windows: a WM_CLOSE posted
// to its main thread (what QProcess::terminate and service managers send to a program, windows or
// not), and the console control events (Ctrl+C and Ctrl+Break in the console it was started from,
// that console closing; under Wine, SIGINT arrives as Ctrl+C). Closing the console's own window
// ends the event loop by itself. Control events arrive on a thread of Windows' own, which only
// hands the request to the GUI thread.
#include <windows.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <mutex>

#include "quit_on_signal.h"

namespace {

std::mutex g_lock;
QuitOnSignal *g_instance = nullptr;      // guarded by g_lock
void (*g_deliver)(QuitOnSignal *) = nullptr;  // QuitOnSignal::onRequest, which is private

BOOL WINAPI onControlEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    std::lock_guard<std::mutex> hold(g_lock);
    QuitOnSignal *self = g_instance;
    if (!self) return FALSE;
    QMetaObject::invokeMethod(self, [self] { g_deliver(self); }, Qt::QueuedConnection);
    return TRUE;
}

// A WM_CLOSE without a window is addressed to the thread, that is to the program.
class ThreadCloseFilter : public QAbstractNativeEventFilter {
  public:
    explicit ThreadCloseFilter(QuitOnSignal *owner) : m_owner(owner) {}
    bool nativeEventFilter(const QByteArray &type, void *message, long *) override {
        const MSG *msg = static_cast<const MSG *>(message);
        if (type != "windows_generic_MSG" || msg->hwnd != nullptr || msg->message != WM_CLOSE) return false;
        g_deliver(m_owner);
        return true;
    }

  private:
    QuitOnSignal *m_owner;
};

ThreadCloseFilter *g_filter = nullptr;

}  // namespace

QuitOnSignal::QuitOnSignal(QObject *parent) : QObject(parent) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_instance = this;
        g_deliver = [](QuitOnSignal *self) { self->onRequest(); };
    }
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
    g_filter = new ThreadCloseFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(g_filter);
}

QuitOnSignal::~QuitOnSignal() {
    ::SetConsoleCtrlHandler(onControlEvent, FALSE);
    if (QCoreApplication *app = QCoreApplication::instance()) app->removeNativeEventFilter(g_filter);
    delete g_filter;
    g_filter = nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    g_instance = nullptr;
}

void QuitOnSignal::onRequest() {
    m_requested = true;
    emit quitRequested();
    QCoreApplication::quit();
}
