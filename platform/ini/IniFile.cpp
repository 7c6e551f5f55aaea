#include "platform/ini/IniFile.h"

#include "platform/ini/NewFileMode.h"
#include "platform/text/TextUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";
constexpr size_t MaxTextChars = 2047;

// One physical line: its text and the line break that ended it ("" for a
// last line without one), so that untouched lines are written back as read.
struct Line {
    std::string text;
    std::string eol;
};

struct Content {
    bool bom = false;
    std::vector<Line> lines;
};

enum class LineKind { Other, Section, Key };

struct LineInfo {
    LineKind kind = LineKind::Other;
    std::string name; // section or key name
    std::string value;
};

LineInfo Classify(const std::string& text) {
    LineInfo info;
    const std::string trimmed = Trim(text);
    if (trimmed.empty() || trimmed.front() == ';')
        return info;
    if (trimmed.front() == '[') {
        const size_t close = trimmed.find(']');
        info.kind = LineKind::Section;
        info.name = Trim(
            std::string_view(trimmed).substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return info;
    }
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos)
        return info;
    info.kind = LineKind::Key;
    info.name = Trim(std::string_view(trimmed).substr(0, eq));
    info.value = Trim(std::string_view(trimmed).substr(eq + 1));
    return info;
}

Content Parse(std::string_view data) {
    Content content;
    if (data.substr(0, Bom.size()) == Bom) {
        content.bom = true;
        data.remove_prefix(Bom.size());
    }
    while (!data.empty()) {
        const size_t nl = data.find('\n');
        Line line;
        if (nl == std::string_view::npos) {
            line.text = std::string(data);
            data = {};
        } else {
            const bool crlf = nl > 0 && data[nl - 1] == '\r';
            line.text = std::string(data.substr(0, crlf ? nl - 1 : nl));
            line.eol = crlf ? "\r\n" : "\n";
            data.remove_prefix(nl + 1);
        }
        content.lines.push_back(std::move(line));
    }
    return content;
}

// Why data is no text, and so no settings file (random bytes, a binary
// written over it): a NUL or another control character but a tab or a line
// end, or a byte of no shortest-form UTF-8 sequence. Empty for text.
std::string NotText(std::string_view data) {
    for (size_t i = 0; i < data.size();) {
        const auto lead = static_cast<unsigned char>(data[i]);
        size_t length = 1;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
        }
        bool text = lead < 0x80
                        ? (lead >= 0x20 && lead != 0x7F) || lead == '\t' || lead == '\r' || lead == '\n'
                        : length > 1 && i + length <= data.size();
        for (size_t k = 1; text && k < length; ++k) {
            const auto next = static_cast<unsigned char>(data[i + k]);
            text = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        }
        if (!text) {
            char where[64];
            std::snprintf(where, sizeof where, "byte 0x%02X at offset %zu", lead, i);
            return std::string("it is not text (") + where + ")";
        }
        i += length;
    }
    return {};
}

// Reads the whole file; nullopt with errno set when it cannot be read.
std::optional<std::string> ReadAll(const std::string& fileName) {
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return data;
}

// The file's lines; none when it cannot be read or is no text, so that
// every key takes its default.
std::optional<Content> ReadContent(const std::string& fileName) {
    const auto data = ReadAll(fileName);
    if (!data || !NotText(*data).empty())
        return std::nullopt;
    return Parse(*data);
}

// Index of the first line holding the key within any section of that name.
std::optional<size_t> FindKey(const Content& content, const std::string& section, const std::string& key) {
    bool inSection = false;
    for (size_t i = 0; i < content.lines.size(); ++i) {
        const LineInfo info = Classify(content.lines[i].text);
        if (info.kind == LineKind::Section)
            inSection = SameText(info.name, section);
        else if (inSection && info.kind == LineKind::Key && SameText(info.name, key))
            return i;
    }
    return std::nullopt;
}

std::string TruncateChars(std::string value, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        // Count lead bytes only, so a multi-byte character is never cut.
        if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80 && ++chars > maxChars) {
            value.resize(i);
            break;
        }
    }
    return value;
}

std::string DefaultEol(const Content& content) {
    for (const Line& line : content.lines)
        if (!line.eol.empty())
            return line.eol;
    return "\r\n";
}

void InsertLine(Content& content, size_t at, std::string text, const std::string& eol) {
    if (at > 0 && content.lines[at - 1].eol.empty())
        content.lines[at - 1].eol = eol;
    content.lines.insert(content.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), eol});
}

void SetKey(Content& content, const std::string& section, const std::string& key, const std::string& value) {
    if (const auto at = FindKey(content, section, key)) {
        Line& line = content.lines[*at];
        line.text = Classify(line.text).name + "=" + value;
        return;
    }
    const std::string eol = DefaultEol(content);
    // After the last non-blank line of the first section of that name.
    std::optional<size_t> insertAt;
    bool inSection = false;
    for (size_t i = 0; i < content.lines.size(); ++i) {
        const LineInfo info = Classify(content.lines[i].text);
        if (info.kind == LineKind::Section) {
            if (insertAt)
                break;
            inSection = SameText(info.name, section);
            if (inSection)
                insertAt = i + 1;
        } else if (inSection && !Trim(content.lines[i].text).empty()) {
            insertAt = i + 1;
        }
    }
    if (insertAt) {
        InsertLine(content, *insertAt, key + "=" + value, eol);
        return;
    }
    if (!content.lines.empty() && !Trim(content.lines.back().text).empty())
        InsertLine(content, content.lines.size(), "", eol);
    InsertLine(content, content.lines.size(), "[" + section + "]", eol);
    InsertLine(content, content.lines.size(), key + "=" + value, eol);
}

std::string Serialise(const Content& content) {
    std::string data;
    if (content.bom)
        data += Bom;
    for (const Line& line : content.lines)
        data += line.text + line.eol;
    return data;
}

class WriteFailure {
public:
    explicit WriteFailure(std::string reason) : reason(std::move(reason)) {}
    std::string reason;
};

[[noreturn]] void Fail(const char* step) {
    throw WriteFailure(std::string(step) + ": " + std::strerror(errno));
}

bool WriteFully(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes a temporary file beside the target, flushes it to disk and renames
// it over the target, so a crash leaves either the old or the new file.
void ReplaceFile(const std::string& target, const std::string& data, std::optional<mode_t> mode,
                 std::optional<std::pair<uid_t, gid_t>> owner) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // A new file is not for every user; one being replaced keeps its mode.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, NewFileMode(target));
        if (fd < 0 && (errno != EEXIST || attempt > 100))
            Fail("cannot create a temporary file");
    }
    try {
        if (owner) {
            // Best effort: only a privileged process can give the file away.
            (void)!fchown(fd, owner->first, owner->second);
        }
        if (mode && fchmod(fd, *mode) != 0)
            Fail("cannot set the file mode");
        if (!WriteFully(fd, data))
            Fail("cannot write");
        if (fsync(fd) != 0)
            Fail("cannot flush");
        const int closed = close(fd);
        fd = -1;
        if (closed != 0)
            Fail("cannot close");
        if (rename(temp.c_str(), target.c_str()) != 0)
            Fail("cannot replace the file");
    } catch (...) {
        if (fd >= 0)
            close(fd);
        unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable; the new file is in place either way.
    const int dir = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

} // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::Unreadable() const {
    const auto data = ReadAll(fileName_);
    if (!data)
        return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
    return NotText(*data);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const auto content = ReadContent(fileName_);
    if (!content)
        return def;
    const auto at = FindKey(*content, section, key);
    if (!at)
        return def;
    return TruncateChars(Classify(content->lines[*at].text).value, MaxTextChars);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
    // A key name cannot hold a line break, so this default marks "absent".
    static const std::string absent = "\n";
    const std::string value = ReadString(section, key, absent);
    return value == absent ? def : StrToIntDef(value, def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::pair<std::string, std::string>>
TIniFile::ReadSectionValues(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> values;
    const auto content = ReadContent(fileName_);
    if (!content)
        return values;
    bool inSection = false;
    for (const Line& line : content->lines) {
        const LineInfo info = Classify(line.text);
        if (info.kind == LineKind::Section)
            inSection = SameText(info.name, section);
        else if (inSection && info.kind == LineKind::Key &&
                 std::none_of(values.begin(), values.end(),
                              [&](const auto& value) { return SameText(value.first, info.name); }))
            values.emplace_back(info.name, TruncateChars(info.value, MaxTextChars));
    }
    return values;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    try {
        // A line break would split the value into lines of their own.
        for (const std::string* part : {&section, &key, &value})
            if (part->find_first_of("\r\n") != std::string::npos)
                throw WriteFailure("a section, key or value holds a line break");

        const std::string& target = fileName_;
        std::optional<mode_t> mode;
        std::optional<std::pair<uid_t, gid_t>> owner;
        Content content;
        struct stat st {};
        if (lstat(target.c_str(), &st) == 0) {
            // A link in the file's place is not written through: anyone who
            // may make files beside it could point it at a file of their
            // choosing.
            if (S_ISLNK(st.st_mode))
                throw WriteFailure("it is a symbolic link, which is not written through");
            // The file must be writable as it stands, as a read-only file is
            // never replaced behind the owner's back.
            const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                Fail("cannot open for writing");
            close(fd);
            const auto data = ReadAll(target);
            if (!data)
                Fail("cannot read");
            // Every key of it reads as absent, so a key written into it
            // would too; and what it holds is not ours to rewrite.
            if (const std::string notText = NotText(*data); !notText.empty())
                throw WriteFailure("it is no settings file: " + notText);
            content = Parse(*data);
            mode = st.st_mode & 07777;
            owner = std::make_pair(st.st_uid, st.st_gid);
        } else if (errno != ENOENT) {
            Fail("cannot open");
        }

        SetKey(content, section, key, value);
        ReplaceFile(target, Serialise(content), mode, owner);
    } catch (const WriteFailure& failure) {
        throw EIniWriteError("Cannot write the settings file '" + fileName_ + "': " + failure.reason);
    }
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

} // namespace platform
