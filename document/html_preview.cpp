// The HTML preview of the document model: one run element per text run with a little of its
// formatting, paragraph closes, and the tables as bordered tables of plain text. Run texts are
// written as they stood in the part, so its escapes serve as HTML's, except for '<' and '>':
// well-formed XML has no raw '<' in text, so one there is damage or a crafted part, and written
// as it stands it would put markup (a refresh, a form, a link) into the page. They are written as
// "&lt;" and "&gt;", which show the same characters. Formatting values from the part go into
// style attributes only when they cannot break out of them. The page declares its character set
// (the part's UTF-8 bytes come through unchanged) and a content security policy that allows no
// script, no load (the page shows no pictures), no form submission and no change of its base.
#include "document/document_xml_parser.h"
#include "document/tag_scan.h"

#include "platform/core/temp_folder.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using platform::WM_PROGRESS_SETPOS;
using platform::WM_PROGRESS_SETRANGE;

namespace {

constexpr std::int32_t kParagraphEndSize = 9999;
// The page forbids scripts, every load, form submissions and a base of its own; only its own
// style attributes apply.
constexpr std::string_view kPageStart =
    "<Html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'\"></head><body>";
constexpr std::size_t kFlushSize = std::size_t{256} * 1024;

// Buffered output to the preview file in the ANSI code page (ISO-8859-1): each character up to
// U+00FF becomes its byte, any other '?'. A failed write makes every later write fail, and its
// errno is kept.
class PreviewFile {
public:
    explicit PreviewFile(int fd) : m_fd(fd) { m_buffer.reserve(kFlushSize + 4096); }
    ~PreviewFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PreviewFile(const PreviewFile&) = delete;
    PreviewFile& operator=(const PreviewFile&) = delete;

    bool failed() const { return m_error != 0; }
    // The errno of the first write or close that failed, 0 when none did.
    int error() const { return m_error; }

    void write(std::string_view bytes)
    {
        m_buffer.append(bytes);
        if (m_buffer.size() >= kFlushSize)
            flush();
    }
    void write(std::u16string_view text)
    {
        const std::size_t at = m_buffer.size();
        m_buffer.resize(at + text.size());
        char* out = m_buffer.data() + at;
        for (const char16_t c : text)
            *out++ = c <= 0xFF ? static_cast<char>(c) : '?';
        if (m_buffer.size() >= kFlushSize)
            flush();
    }
    void write(const document::ModelString& text)
    {
        if (text.chars) {
            write(std::u16string_view(text.chars, text.length));
            return;
        }
        // Bytes of the part are characters U+0000 to U+00FF: each is its own byte.
        write(std::string_view(text.bytes, text.length));
    }
    // A run's text: as write() does, with '<' and '>' written as "&lt;" and "&gt;".
    void writeText(const document::ModelString& text)
    {
        if (text.length == 0)
            return;
        if (text.chars) {
            const std::u16string_view chars(text.chars, text.length);
            std::size_t from = 0;
            for (std::size_t i = 0; i < chars.size(); ++i) {
                if (chars[i] == u'<' || chars[i] == u'>') {
                    write(chars.substr(from, i - from));
                    write(std::string_view(chars[i] == u'<' ? "&lt;" : "&gt;"));
                    from = i + 1;
                }
            }
            write(chars.substr(from));
            return;
        }
        // The part's bytes, between the next '<' and the next '>', each found once.
        const char* at = text.bytes;
        const char* const end = text.bytes + text.length;
        const auto next = [end](const char* from, char c) {
            const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
            return hit ? static_cast<const char*>(hit) : end;
        };
        const char* lt = next(at, '<');
        const char* gt = next(at, '>');
        for (;;) {
            const char* const hit = std::min(lt, gt);
            write(std::string_view(at, static_cast<std::size_t>(hit - at)));
            if (hit == end)
                break;
            at = hit + 1;
            if (hit == lt) {
                write(std::string_view("&lt;"));
                lt = next(at, '<');
            } else {
                write(std::string_view("&gt;"));
                gt = next(at, '>');
            }
        }
    }
    void write(std::int32_t value)
    {
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }

    void flush()
    {
        std::size_t done = 0;
        while (m_error == 0 && done < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_error = errno;
            else if (n == 0)
                m_error = EIO;
            else
                done += static_cast<std::size_t>(n);
        }
        m_buffer.clear();
    }
    // Flushes and closes; false when any write or the close failed. A file system may report a
    // failed write only when the file is closed.
    bool close()
    {
        flush();
        if (::close(m_fd) != 0 && errno != EINTR && m_error == 0)
            m_error = errno;
        m_fd = -1;
        return m_error == 0;
    }

private:
    int m_fd;
    std::string m_buffer;
    int m_error = 0;
};

bool isValue(const document::ModelString& value)
{
    return !value.equals(u"NULL") && !value.equals(u"###");
}

// A formatting value goes into a style attribute only when nothing in it can end the attribute,
// the declaration or the rule, start another one or reach anything outside the page: no quote,
// angle bracket, ';', braces, backslash, parentheses, '&' (a character reference in an attribute
// stands for any of these) or control character. Font names and colour values hold none.
bool isSafeStyleValue(const document::ModelString& value)
{
    for (std::size_t i = 0; i < value.length; ++i) {
        const char16_t c = value[i];
        if (c < 0x20 || c == 0x7F)
            return false;
        switch (c) {
        case u'"':
        case u'\'':
        case u'<':
        case u'>':
        case u';':
        case u'{':
        case u'}':
        case u'\\':
        case u'(':
        case u')':
        case u'&':
            return false;
        default:
            break;
        }
    }
    return true;
}

// A formatting value that the run element writes: a value at all, and a safe one.
bool isWrittenValue(const document::ModelString& value)
{
    return isValue(value) && isSafeStyleValue(value);
}

void writeRunElement(PreviewFile& out, const document::RunView& run)
{
    out.write(std::string_view("<p style=\""));
    if (isWrittenValue(run.font)) {
        out.write(std::string_view("font-family:"));
        out.write(run.font);
        out.write(std::string_view(";"));
    }
    if (isWrittenValue(run.color)) {
        out.write(std::string_view("color:"));
        out.write(run.color);
        out.write(std::string_view(";"));
    }
    // A size of 0 (runs before the first size of the document) writes nothing rather than an
    // invisible 0pt.
    if (run.size != kParagraphEndSize && run.size != 0) {
        out.write(std::string_view("font-size:"));
        out.write(run.size);
        out.write(std::string_view("pt;"));
    }
    if (run.bold)
        out.write(std::string_view("font-weight:Bold;"));
    if (run.italic)
        out.write(std::string_view("font-style:Italic;"));
    out.write(std::string_view("\">"));
    const bool highlighted = isWrittenValue(run.highlight);
    if (highlighted) {
        out.write(std::string_view("<span style=\"background-color:"));
        out.write(run.highlight);
        out.write(std::string_view(";\">"));
    }
    if (run.underlined)
        out.write(std::string_view("<u>"));
    const bool centered = run.justification.equals(u"center");
    if (centered)
        out.write(std::string_view("<center>"));
    if (run.numbered)
        out.write(std::string_view("->\t"));
    out.writeText(run.text);
    if (centered)
        out.write(std::string_view("</center>"));
    if (run.underlined)
        out.write(std::string_view("</u>"));
    if (highlighted)
        out.write(std::string_view("</span>"));
}

// Writes the table element that begins at record i and returns the index after its records.
// Rows and cells begin where the row or cell number changes; only the texts are written.
std::size_t writeTable(PreviewFile& out, const document::RunList& runs, std::size_t i)
{
    const std::size_t n = runs.size();
    out.write(std::string_view("<table border=1>"));
    while (i < n && runs.view(i).inTable && document::processRunning() && !out.failed()) {
        out.write(std::string_view("<tr>"));
        const std::int32_t row = runs.view(i).row;
        while (i < n && runs.view(i).inTable && runs.view(i).row == row && document::processRunning() &&
               !out.failed()) {
            out.write(std::string_view("<td>"));
            const std::int32_t cell = runs.view(i).cell;
            for (; i < n; ++i) {
                const document::RunView& run = runs.view(i);
                if (!run.inTable || run.row != row || run.cell != cell)
                    break;
                out.write(std::string_view("<p>"));
                out.writeText(run.text);
                out.write(std::string_view("</p>"));
            }
            out.write(std::string_view("</td>"));
        }
        out.write(std::string_view("</tr>"));
    }
    out.write(std::string_view("</table>"));
    return i;
}

} // namespace

int CDocumentXmlParser::WriteHtmlPreview(const std::u16string& path)
{
    m_writeError = 0;
    try {
        platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETRANGE, 0, 100);
        platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, 0, 0);
    } catch (...) {
        return 0;
    }
    // Below the work folder, opened relative to its checked descriptor; never through a link.
    const int fd = platform::openWorkFile(platform::toUtf8(path), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_writeError = errno;
        return 0;
    }
    PreviewFile out(fd);
    const document::RunList& runs = m_runs;
    const std::size_t n = runs.size();
    bool walked = true;
    try {
        out.write(kPageStart);
        std::size_t i = 0;
        while (i < n && document::processRunning() && !out.failed()) {
            platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS,
                                  static_cast<platform::WPARAM>(static_cast<std::uint64_t>(i) * 100 / n), 0);
            const document::RunView& run = runs.view(i);
            if (run.inTable) {
                // A table is followed by no paragraph close.
                i = writeTable(out, runs, i);
                continue;
            }
            if (!run.text.equals(u"###"))
                writeRunElement(out, run);
            // Read before the next record is looked at: `run` then shows that one.
            const bool hashes = run.text.equals(u"####");
            const bool paragraphEnd = run.paragraphEnd;
            if (i + 1 < n) {
                if (hashes && runs.view(i + 1).text.equals(u"####"))
                    out.write(std::string_view("<p>&nbsp;</p>"));
                else if (paragraphEnd)
                    out.write(std::string_view("</p>"));
            }
            ++i;
        }
    } catch (...) {
        // The walk ends; the page still gets the last position and the closing text.
        walked = false;
    }
    bool closed = false;
    try {
        platform::sendMessage(m_hProgressWnd, WM_PROGRESS_SETPOS, 100, 0);
        out.write(std::string_view("</body> </html>"));
        closed = out.close();
    } catch (...) {
        // What reached the file stays there; the program goes on.
    }
    m_writeError = out.error();
    return walked && closed ? 1 : 0;
}
