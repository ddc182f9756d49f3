// Dragging a frameless dialog by its own title bar: press the left button on the title widget,
// move, release.
#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

class TitleDrag : public QObject {
    Q_OBJECT

  public:
    // Watches title and moves its window; the filter is a child of title.
    static void install(QWidget *title);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    explicit TitleDrag(QWidget *title);
    QWidget *m_title;
    bool m_dragging = false;
    QPoint m_offset;  // cursor position minus the window's top-left corner
};
