#pragma once

#include <functional>
#include <string>

class QWidget;

namespace platform::ui {

enum class TMsgIcon { None, Information, Error };
enum class TMsgButtons { Ok, OkCancel, YesNo };
enum class TMsgResult { Ok, Cancel, Yes, No };

// What the operator would see.
struct TMsgRequest {
    std::string Text;
    std::string Caption;
    TMsgIcon Icon = TMsgIcon::None;
    TMsgButtons Buttons = TMsgButtons::Ok;

    bool operator==(const TMsgRequest&) const = default;
};

// The one operator message box of the program: a modal box over parent (or
// the active window) with the text, the caption and the icon. Returns the
// button pressed; closing the box counts as Cancel or No where there is one,
// else as Ok.
TMsgResult MessageBox(QWidget* parent, const std::string& text, const std::string& caption, TMsgIcon icon,
                      TMsgButtons buttons = TMsgButtons::Ok);

// Replaces the real box, so tests can see the messages and answer them
// without a modal loop. An empty handler restores the real box. Returns the
// handler that was in place. Main thread only.
using TMessageBoxHandler = std::function<TMsgResult(const TMsgRequest&)>;
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

} // namespace platform::ui
