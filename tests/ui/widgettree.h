// Helpers for comparing a form with its layout tables.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QObject>
#include <QPalette>
#include <QStringList>
#include <QWidget>
#include <utility>
#include <vector>

// The object names of parent's child widgets, in creation order.
inline QStringList childWidgetNames(const QWidget* parent) {
    QStringList names;
    for (const QObject* child : parent->children()) {
        if (child->isWidgetType()) {
            names << child->objectName();
        }
    }
    return names;
}

// The slots that class declares itself, in meta-object order, with their access.
inline std::vector<std::pair<QByteArray, QMetaMethod::Access>> declaredSlots(const QMetaObject& meta) {
    std::vector<std::pair<QByteArray, QMetaMethod::Access>> found;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Slot) {
            found.emplace_back(method.methodSignature(), method.access());
        }
    }
    return found;
}

// Records the palettes that widgets of one object name receive, in order. A
// style sheet replaces the Window brush when it polishes the widget, so a
// palette set in a constructor is only seen as it arrives.
class PaletteRecorder : public QObject {
public:
    explicit PaletteRecorder(const char* objectName) : name(QLatin1String(objectName)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaletteRecorder() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && watched->isWidgetType() &&
            watched->objectName() == name) {
            palettes.push_back(static_cast<QWidget*>(watched)->palette());
        }
        return false;
    }

    std::vector<QPalette> palettes;

private:
    QString name;
};
