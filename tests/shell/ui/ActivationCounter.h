#pragma once
// Counts the activations of a window: a sign that the window manager has taken a click
// on it, or that the window system has been asked to activate it.

#include <QEvent>
#include <QObject>
#include <QWidget>

class ActivationCounter : public QObject {
public:
    explicit ActivationCounter(QWidget* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::WindowActivate ? 1 : 0;
        return false;
    }
};
