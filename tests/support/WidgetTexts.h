#pragma once

// Every text a window shows: its title, each widget's own texts and tool
// tips, the items of lists, the menus and their actions, so a test can look
// for a language in all of them at once.

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>

namespace testsupport {

// "Widget: text" for every non-empty text of root and everything in it.
inline std::vector<std::string> WidgetTexts(QWidget* root) {
    std::vector<std::string> texts;
    const auto add = [&texts](const QObject* owner, const char* what, const QString& text) {
        if (!text.isEmpty())
            texts.push_back(owner->objectName().toStdString() + " " + what + ": " + text.toStdString());
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        add(w, "title", w->windowTitle());
        add(w, "tool tip", w->toolTip());
        add(w, "status tip", w->statusTip());
        if (auto* label = qobject_cast<QLabel*>(w))
            add(w, "text", label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(w, "text", button->text());
        if (auto* group = qobject_cast<QGroupBox*>(w))
            add(w, "title", group->title());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            add(w, "text", edit->text());
            add(w, "placeholder", edit->placeholderText());
        }
        if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
            add(w, "text", memo->toPlainText());
        if (auto* box = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < box->count(); ++i)
                add(w, "item", box->itemText(i));
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(w, "tab", tabs->tabText(i));
        if (auto* table = qobject_cast<QTableWidget*>(w))
            for (int i = 0; i < table->columnCount(); ++i)
                if (const QTableWidgetItem* header = table->horizontalHeaderItem(i))
                    add(w, "column", header->text());
        if (auto* menu = qobject_cast<QMenu*>(w))
            add(w, "menu title", menu->title());
        for (QAction* action : w->actions()) {
            add(action, "action text", action->text());
            add(action, "action tool tip", action->toolTip());
            add(action, "action status tip", action->statusTip());
        }
    }
    for (QAction* action : root->findChildren<QAction*>()) {
        add(action, "action text", action->text());
        add(action, "action tool tip", action->toolTip());
    }
    return texts;
}

// The labels and buttons of a shown window whose text is wider than the
// room the window gives it.
inline std::vector<std::string> ClippedTexts(QWidget* root) {
    std::vector<std::string> clipped;
    const auto shown = [](QString text) { return text.remove(QLatin1Char('&')); };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        int need = 0, room = 0;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap()) {
            text = shown(label->text());
            need = label->fontMetrics().horizontalAdvance(text);
            room = label->contentsRect().width();
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            text = shown(button->text());
            need = button->fontMetrics().horizontalAdvance(text) + (button->icon().isNull() ? 0 : 20);
            room = button->contentsRect().width();
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            text = shown(box->text());
            need = box->fontMetrics().horizontalAdvance(text) + 20;
            room = box->contentsRect().width();
        }
        if (!text.isEmpty() && need > room)
            clipped.push_back(w->objectName().toStdString() + ": " + text.toStdString() + " needs " +
                              std::to_string(need) + " of " + std::to_string(room));
    }
    return clipped;
}

// Whether text holds a Chinese character (CJK ideographs and punctuation,
// full-width forms).
inline bool HasChinese(const std::string& text) {
    for (const char32_t c : QString::fromStdString(text).toUcs4())
        if ((c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
            (c >= 0x20000 && c <= 0x2FFFF))
            return true;
    return false;
}

// The texts of root that hold Chinese.
inline std::vector<std::string> ChineseTexts(QWidget* root) {
    std::vector<std::string> found;
    for (const std::string& text : WidgetTexts(root))
        if (HasChinese(text))
            found.push_back(text);
    return found;
}

} // namespace testsupport
