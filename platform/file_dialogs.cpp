/*
 * Runs zenity's file-selection dialog as a child process and turns its answer into a DialogAnswer
 * for opening files, choosing a folder or saving. Each public dialog builds its own arguments and
 * a path check, then runDialog adds the shared arguments, captures output up to kMaxAnswerBytes,
 * maps the exit status and keeps only the split paths that pass the check. Checks run after the
 * dialog closes, so a Chosen answer can hold fewer paths than were picked, or none.
 */
#include "file_dialogs.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "child_process.h"

namespace platform {
namespace {

// stat follows links, so a link counts as the kind it leads to; a missing path matches no kind.
bool isKind(const std::string& path, mode_t kind) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The parent of the last name: "a/b" gives "a", "/x" gives "/", "x" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "All images | *.bmp *.BMP *.png ..." from "bmp,png,...": each extension
// in both cases, since the dialog's patterns are case-sensitive.
std::string fileFilter(const std::string& filterName, const std::string& filterSpec) {
    std::string patterns;
    size_t start = 0;
    // Using <= reads the piece after the last comma; an empty spec or a trailing comma yields an
    // empty piece, dropped below.
    while (start <= filterSpec.size()) {
        size_t comma = filterSpec.find(',', start);
        if (comma == std::string::npos) comma = filterSpec.size();
        std::string lower = filterSpec.substr(start, comma - start);
        start = comma + 1;
        // Empty pieces and pieces with any non-alphanumeric character are dropped: "png,.jpg"
        // gives only "*.png *.PNG".
        bool plain = !lower.empty();
        for (char& c : lower) {
            plain = plain && std::isalnum(static_cast<unsigned char>(c));
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!plain) continue;
        std::string upper = lower;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        patterns += (patterns.empty() ? "*." : " *.") + lower + " *." + upper;
    }
    std::string name;
    for (char c : filterName)
        if (c != '|') name += c;  // the dialog splits name and patterns there
    return name + " | " + patterns;
}

template <typename Keep>
DialogAnswer runDialog(std::vector<std::string> arguments, Keep keep) {
    DialogAnswer answer;
    if (!displayPresent()) return answer;
    arguments.insert(arguments.begin(), {"zenity", "--file-selection"});
    arguments.push_back(std::string("--separator=") + dialog_detail::kSeparator);
    const ChildOutput child = runCapturingOutput(arguments, dialog_detail::kMaxAnswerBytes);
    // A child that did not start, or whose output passed the byte cap, leaves status Failed.
    if (!child.started || child.overflowed) return answer;
    // Exit status 1 is the user cancelling or closing; any other non-zero status stays Failed.
    if (child.exitStatus == 1) {
        answer.status = DialogAnswer::Status::Cancelled;
        return answer;
    }
    if (child.exitStatus != 0) return answer;
    answer.status = DialogAnswer::Status::Chosen;
    for (std::string& path : dialog_detail::splitAnswer(child.output))
        if (keep(path)) answer.paths.push_back(std::move(path));
    return answer;
}

}  // namespace

bool displayPresent() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

DialogAnswer openFilesDialog(const std::string& filterName, const std::string& filterSpec) {
    return runDialog({"--multiple", "--file-filter=" + fileFilter(filterName, filterSpec)},
                     [](const std::string& path) { return isKind(path, S_IFREG); });
}

DialogAnswer chooseFolderDialog(const std::string& startFolder) {
    std::vector<std::string> arguments{"--directory"};
    // A trailing slash opens the dialog inside the folder.
    if (!startFolder.empty()) arguments.push_back("--filename=" + startFolder + "/");
    return runDialog(arguments, [](const std::string& path) { return isKind(path, S_IFDIR); });
}

DialogAnswer saveFileDialog(const std::string& suggestedPath) {
    std::vector<std::string> arguments{"--save", "--confirm-overwrite"};
    if (!suggestedPath.empty()) arguments.push_back("--filename=" + suggestedPath);
    return runDialog(arguments, [](const std::string& path) {
        // The save target need not exist, but its folder must, and it must not itself be a folder.
        return isKind(folderOf(path), S_IFDIR) && !isKind(path, S_IFDIR);
    });
}

namespace dialog_detail {

std::vector<std::string> splitAnswer(const std::string& output) {
    std::string text = output;
    // One trailing line feed is dropped: "a", separator, "b", line feed splits into "a" and "b";
    // empty output gives no paths.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::vector<std::string> paths;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(kSeparator, start);
        if (end == std::string::npos) end = text.size();
        std::string path = text.substr(start, end - start);
        start = end + 1;
        if (!path.empty() && path.find('\n') == std::string::npos) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace dialog_detail
}  // namespace platform
