#pragma once
// The modal message box of the host layer. The message is always echoed on
// standard output; with a display it is also shown as a dialog (zenity).
#include <string>
#include <vector>

namespace boxer {

// Values outside the named ones are allowed and fall back as documented in
// show().
enum class Style : int { Info = 0, Warning = 1, Error = 2, Question = 3 };
enum class Buttons : int { OK = 0, OKCancel = 1, YesNo = 2, Quit = 3 };
enum class Selection : int { OK = 0, Cancel = 1, Yes = 2, No = 3, Quit = 4, None = 5 };

// Writes message and a line end to standard output, then, when a display is
// present, shows a modal dialog titled title and waits for the answer.
// Style: Warning and Question show a warning, Error a critical alert, any
// other value an informational one. Buttons: OK, OK/Cancel, Yes/No, Quit;
// any other set shows one "OK" button whose answer is None. Any answer other
// than the first or second button (a closed dialog, no display, no dialog
// program) is None.
Selection show(const char* message, const char* title, Style style, Buttons buttons);

namespace detail {

// The dialog for one call: the dialog program's arguments and the selections
// its first and second buttons stand for.
struct Dialog {
    std::vector<std::string> arguments;  // arguments[0] is the program name
    Selection first;
    Selection second;
    bool hasSecond;
};

Dialog describe(const char* message, const char* title, Style style, Buttons buttons);

// Maps the dialog program's exit status (0 first button, 1 second button or
// closed, anything else no answer) to a selection.
Selection answer(const Dialog& dialog, int exitStatus);

// True when DISPLAY or WAYLAND_DISPLAY names a display.
bool displayPresent();

}  // namespace detail
}  // namespace boxer
