#pragma once
// The native file dialogs: zenity, started with an argument list (never
// through a shell). Every answer is checked before a caller sees it.
#include <string>
#include <vector>

namespace platform {

struct DialogAnswer {
    enum class Status {
        Chosen,     // the user confirmed; paths holds what passed the checks
        Cancelled,  // the user closed or cancelled the dialog
        Failed,     // no display, no dialog program, or an answer that cannot be read
    };
    Status status = Status::Failed;
    std::vector<std::string> paths;
};

// True when DISPLAY or WAYLAND_DISPLAY names a display.
bool displayPresent();

// Open several files, offered with one filter: filterName and the
// comma-separated extensions of filterSpec (e.g. "png,jpg"). Keeps the
// chosen paths that name existing regular files.
DialogAnswer openFilesDialog(const std::string& filterName, const std::string& filterSpec);

// Choose a folder, starting in startFolder when it is not empty. Keeps the
// answer when it names an existing folder.
DialogAnswer chooseFolderDialog(const std::string& startFolder);

// Save as: suggests suggestedPath; the dialog itself asks before an existing
// file is replaced. Keeps the answer when its folder exists and it does not
// name a folder.
DialogAnswer saveFileDialog(const std::string& suggestedPath);

namespace dialog_detail {

// Largest answer read from the dialog program.
constexpr size_t kMaxAnswerBytes = 1 << 20;
// Separates several paths in the program's answer: a control character that
// file names in practice never hold.
constexpr char kSeparator = '\x1f';

// The paths of an answer: the trailing line end dropped, split at
// kSeparator; a path holding a line feed or empty is refused.
std::vector<std::string> splitAnswer(const std::string& output);

}  // namespace dialog_detail
}  // namespace platform
