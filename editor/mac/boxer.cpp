/*
 * Shows a message box by running the zenity program. The message is always written to standard
 * output first, and only when a display is present does the dialog run. describe turns the style
 * and buttons into a zenity argument list, runDialog starts it without a shell and waits, and
 * answer maps the exit status back to a button. The Dialog carries both the arguments and the two
 * possible selections, so answer needs nothing else.
 */
#include "boxer.h"

#include <spawn.h>

#include <cstdio>
#include <cstdlib>

#include "child_process.h"
#include "file_dialogs.h"

extern char** environ;

namespace boxer {
namespace detail {
namespace {

enum class AlertKind { Informational, Warning, Critical };

AlertKind alertKind(Style style) {
    // Styles 1 and 3 both give a warning look; any value besides 1 to 3 is informational.
    switch (static_cast<int>(style)) {
        case 1: return AlertKind::Warning;
        case 2: return AlertKind::Critical;
        case 3: return AlertKind::Warning;
        default: return AlertKind::Informational;
    }
}

struct KindLook {
    const char* singleButtonOption;  // zenity dialog with one button
    const char* iconName;            // icon of the two-button (question) dialog
};

KindLook lookOf(AlertKind kind) {
    switch (kind) {
        case AlertKind::Warning: return {"--warning", "dialog-warning"};
        case AlertKind::Critical: return {"--error", "dialog-error"};
        // Informational, like any unlisted value, falls through to the information look.
        case AlertKind::Informational: break;
    }
    return {"--info", "dialog-information"};
}

struct ButtonSet {
    const char* firstLabel;
    Selection first;
    const char* secondLabel;  // null: one button only
    Selection second;
};

ButtonSet buttonSet(Buttons buttons) {
    // Values 0 and 3 give one button; an unknown value gives one OK button that answers None.
    switch (static_cast<int>(buttons)) {
        case 0: return {"OK", Selection::OK, nullptr, Selection::None};
        case 1: return {"OK", Selection::OK, "Cancel", Selection::Cancel};
        case 2: return {"Yes", Selection::Yes, "No", Selection::No};
        case 3: return {"Quit", Selection::Quit, nullptr, Selection::None};
        default: return {"OK", Selection::None, nullptr, Selection::None};
    }
}

}  // namespace

Dialog describe(const char* message, const char* title, Style style, Buttons buttons) {
    const KindLook look = lookOf(alertKind(style));
    const ButtonSet set = buttonSet(buttons);
    // "zenity" is both the program looked up and argv[0].
    Dialog dialog{{"zenity"}, set.first, set.second, set.secondLabel != nullptr};
    std::vector<std::string>& args = dialog.arguments;
    // Every value is joined to its option with '=', so a text that looks like
    // an option stays a text.
    if (dialog.hasSecond) {
        // Two buttons use the question dialog, whose OK and cancel labels carry the first and
        // second buttons.
        args.push_back("--question");
        args.push_back(std::string("--icon-name=") + look.iconName);
        args.push_back(std::string("--ok-label=") + set.firstLabel);
        args.push_back(std::string("--cancel-label=") + set.secondLabel);
    } else {
        args.push_back(look.singleButtonOption);
        args.push_back(std::string("--ok-label=") + set.firstLabel);
    }
    // The title and message are shown as literal text, not markup.
    args.push_back("--no-markup");
    // A null title or message becomes an empty text.
    args.push_back(std::string("--title=") + (title ? title : ""));
    args.push_back(std::string("--text=") + (message ? message : ""));
    return dialog;
}

Selection answer(const Dialog& dialog, int exitStatus) {
    if (exitStatus == 0) return dialog.first;
    // Exit 1 maps to the second button only when one exists; any other status, including -1 from
    // runDialog, gives None.
    if (exitStatus == 1 && dialog.hasSecond) return dialog.second;
    return Selection::None;
}

bool displayPresent() { return platform::displayPresent(); }

namespace {

// Runs the dialog program without a shell and waits for it. Returns its exit
// status, or -1 when it could not be started or did not exit normally.
int runDialog(const Dialog& dialog) {
    std::vector<char*> argv;
    argv.reserve(dialog.arguments.size() + 1);
    // posix_spawnp does not modify the strings, and they live in the dialog for the whole call.
    for (const std::string& a : dialog.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return platform::waitForChild(pid);
}

}  // namespace
}  // namespace detail

Selection show(const char* message, const char* title, Style style, Buttons buttons) {
    // The message reaches standard output even when no dialog can be shown.
    std::fputs(message ? message : "", stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // Without a display no program is started and the answer is None.
    if (!detail::displayPresent()) return Selection::None;
    const detail::Dialog dialog = detail::describe(message, title, style, buttons);
    return detail::answer(dialog, detail::runDialog(dialog));
}

}  // namespace boxer
