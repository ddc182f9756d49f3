// Windows ends a desktop program by closing its windows, which already ends the event loop; there
// is no signal to catch.
#include "quit_on_signal.h"

QuitOnSignal::QuitOnSignal(QObject *parent) : QObject(parent) {}

QuitOnSignal::~QuitOnSignal() = default;

void QuitOnSignal::onRequest() {
    m_requested = true;
    emit quitRequested();
}
