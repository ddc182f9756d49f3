/*
 * Moves a frameless window by dragging its title widget. On a left press, the filter, which that
 * widget owns, records where the cursor sits relative to the window's corner. It then keeps that
 * distance on every move while the button is held.
 */
#include "title_drag.h"

#include <QMouseEvent>
#include <QWidget>

void TitleDrag::install(QWidget *title) {
    title->installEventFilter(new TitleDrag(title));
}

TitleDrag::TitleDrag(QWidget *title) : QObject(title), m_title(title) {}

bool TitleDrag::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_title) return false;
    QWidget *window = m_title->window();
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            m_dragging = true;
            // With the window at (100,50) and a press at (130,60), the offset is (30,10); a move
            // to (200,90) then puts the window at (170,80).
            m_offset = mouse->globalPos() - window->frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (!m_dragging || !(mouse->buttons() & Qt::LeftButton)) return false;
            window->move(mouse->globalPos() - m_offset);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) m_dragging = false;
            return false;
        default:
            return false;
    }
}
