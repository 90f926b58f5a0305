// SIP start lines, stream framing and header fields.
#include "capture/sip/sip_message.h"

#include <algorithm>
#include <cstring>

namespace capture::sip {

namespace {

constexpr char VERSION[] = "SIP/2.0";
constexpr size_t VERSION_LENGTH = sizeof VERSION - 1;
// A request line's method, URI and the whole line are bounded so that
// telling a payload apart never reads far into it.
constexpr size_t MAX_METHOD = 32;
constexpr size_t MAX_START_LINE = 4096;

bool is_upper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_nocase(const std::string &a, const char *b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool starts_nocase(const uint8_t *data, size_t length, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    if (length < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (lower(static_cast<char>(data[i])) != lower(prefix[i]))
            return false;
    return true;
}

// The length of the first line, without its CR LF or LF; false when no
// line end comes within max bytes.
bool first_line(const uint8_t *data, size_t length, size_t max, size_t &line)
{
    const size_t limit = length < max ? length : max;
    for (size_t i = 0; i < limit; i++) {
        if (data[i] == '\n') {
            line = i > 0 && data[i - 1] == '\r' ? i - 1 : i;
            return true;
        }
    }
    return false;
}

bool is_status_line(const uint8_t *line, size_t length)
{
    return length >= VERSION_LENGTH + 4 && std::memcmp(line, VERSION, VERSION_LENGTH) == 0 &&
           line[VERSION_LENGTH] == ' ' && line[VERSION_LENGTH + 1] >= '1' &&
           line[VERSION_LENGTH + 1] <= '6' && is_digit(line[VERSION_LENGTH + 2]) &&
           is_digit(line[VERSION_LENGTH + 3]) &&
           (length == VERSION_LENGTH + 4 || line[VERSION_LENGTH + 4] == ' ');
}

bool is_request_line(const uint8_t *line, size_t length)
{
    size_t method = 0;
    while (method < length && method <= MAX_METHOD &&
           (is_upper(line[method]) || line[method] == '-'))
        method++;
    if (method == 0 || method > MAX_METHOD || method >= length || line[method] != ' ')
        return false;
    const uint8_t *uri = line + method + 1;
    const size_t rest = length - method - 1;
    if (!starts_nocase(uri, rest, "sip:") && !starts_nocase(uri, rest, "sips:") &&
        !starts_nocase(uri, rest, "tel:"))
        return false;
    return rest > VERSION_LENGTH + 1 &&
           std::memcmp(line + length - VERSION_LENGTH - 1, " SIP/2.0", VERSION_LENGTH + 1) == 0;
}

std::string trim(const char *begin, const char *end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        begin++;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        end--;
    return std::string(begin, end);
}

// The long name of a header given in its compact form, else the name.
std::string long_name(const std::string &name)
{
    if (name.size() != 1)
        return name;
    switch (lower(name[0])) {
    case 'i': return "call-id";
    case 'f': return "from";
    case 't': return "to";
    case 'l': return "content-length";
    case 'c': return "content-type";
    case 'm': return "contact";
    case 'v': return "via";
    default: return name;
    }
}

// Walks the header fields of a message, after its start line, joining
// folded lines. Stops at the empty line; body_offset is then set.
class HeaderReader {
public:
    HeaderReader(const uint8_t *data, size_t length)
        : data_(reinterpret_cast<const char *>(data)), length_(length)
    {
        while (at_ < length_ && data_[at_] != '\n')
            at_++;
        if (at_ < length_)
            at_++;
    }

    // The next field, its name in lower case and its long form; false at
    // the empty line (ended() true) or at the end of the bytes.
    bool next(std::string &name, std::string &value)
    {
        for (;;) {
            if (at_ >= length_)
                return false;
            size_t end = at_;
            while (end < length_ && data_[end] != '\n')
                end++;
            if (end >= length_)
                return false;  // a last line without its end
            const size_t line_end = end > at_ && data_[end - 1] == '\r' ? end - 1 : end;
            if (line_end == at_) {
                ended_ = true;
                body_offset_ = end + 1;
                return false;
            }
            std::string line(data_ + at_, data_ + line_end);
            at_ = end + 1;
            // Continuation lines begin with white space.
            while (at_ < length_ && (data_[at_] == ' ' || data_[at_] == '\t')) {
                size_t more = at_;
                while (more < length_ && data_[more] != '\n')
                    more++;
                if (more >= length_)
                    return false;
                line += ' ';
                line.append(data_ + at_,
                            data_ + (more > at_ && data_[more - 1] == '\r' ? more - 1 : more));
                at_ = more + 1;
            }
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;  // not a field: skipped
            name = trim(line.data(), line.data() + colon);
            for (char &c : name)
                c = lower(c);
            name = long_name(name);
            value = trim(line.data() + colon + 1, line.data() + line.size());
            return true;
        }
    }

    bool ended() const { return ended_; }
    size_t body_offset() const { return body_offset_; }

private:
    const char *data_;
    size_t length_;
    size_t at_ = 0;
    bool ended_ = false;
    size_t body_offset_ = 0;
};

// A decimal number of at most 9 digits; false otherwise.
bool parse_count(const std::string &text, size_t &value)
{
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (!is_digit(static_cast<uint8_t>(c)))
            return false;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return true;
}

}  // namespace

bool starts_sip_message(const uint8_t *data, size_t length)
{
    // RTP's first byte is 0x80 to 0xBF; a SIP message's is a capital letter.
    if (length == 0 || !is_upper(data[0]))
        return false;
    size_t line = 0;
    if (!first_line(data, length, MAX_START_LINE, line))
        return false;
    return is_status_line(data, line) || is_request_line(data, line);
}

bool may_start_sip_message(const uint8_t *data, size_t length)
{
    if (length == 0 || !is_upper(data[0]))
        return false;
    size_t line = 0;
    if (first_line(data, length, MAX_START_LINE, line))
        return is_status_line(data, line) || is_request_line(data, line);
    if (length >= MAX_START_LINE)
        return false;
    // A line not yet ended: a prefix of a status line, or a method and
    // printable text.
    const size_t version = std::min(length, VERSION_LENGTH);
    if (std::memcmp(data, VERSION, version) == 0)
        return true;
    for (size_t i = 0; i < length; i++)
        if (data[i] < 0x20 || data[i] > 0x7E)
            return false;
    return true;
}

Framing frame_sip_message(const uint8_t *data, size_t length, size_t &message_length)
{
    HeaderReader reader(data, length < MAX_MESSAGE_BYTES ? length : MAX_MESSAGE_BYTES);
    std::string name, value;
    size_t content_length = 0;
    while (reader.next(name, value)) {
        if (name == "content-length" && !parse_count(value, content_length))
            return Framing::Malformed;
    }
    if (!reader.ended())
        return length >= MAX_MESSAGE_BYTES ? Framing::Malformed : Framing::NeedMore;
    if (content_length > MAX_MESSAGE_BYTES - reader.body_offset())
        return Framing::Malformed;
    if (reader.body_offset() + content_length > length)
        return Framing::NeedMore;
    message_length = reader.body_offset() + content_length;
    return Framing::Complete;
}

bool parse_name_address(const std::string &value, NameAddress &address)
{
    address = NameAddress{};
    std::string uri_and_params;
    size_t params_at;
    const size_t open = value.find('<');
    if (open != std::string::npos) {
        const size_t close = value.find('>', open);
        if (close == std::string::npos)
            return false;
        std::string display = trim(value.data(), value.data() + open);
        if (display.size() >= 2 && display.front() == '"' && display.back() == '"') {
            std::string unquoted;
            for (size_t i = 1; i + 1 < display.size(); i++) {
                if (display[i] == '\\' && i + 2 < display.size())
                    i++;
                unquoted += display[i];
            }
            display = unquoted;
        }
        address.display_name = display;
        address.uri = value.substr(open + 1, close - open - 1);
        params_at = close + 1;
        uri_and_params = value.substr(params_at);
    } else {
        // Without angle brackets, parameters after the URI belong to the header.
        const size_t semicolon = value.find(';');
        address.uri =
            trim(value.data(),
                 value.data() + (semicolon == std::string::npos ? value.size() : semicolon));
        uri_and_params = semicolon == std::string::npos ? std::string() : value.substr(semicolon);
    }
    const size_t colon = address.uri.find(':');
    if (address.uri.empty() || colon == std::string::npos)
        return false;
    std::string scheme = address.uri.substr(0, colon);
    for (char &c : scheme)
        c = lower(c);
    const std::string rest = address.uri.substr(colon + 1);
    if (scheme == "tel") {
        address.user = rest.substr(0, rest.find(';'));
    } else if (scheme == "sip" || scheme == "sips") {
        const size_t at = rest.find('@');
        if (at != std::string::npos)
            address.user = rest.substr(0, std::min(at, rest.find(':')));
    } else {
        return false;
    }
    // The tag parameter, among those after the URI.
    for (size_t at = uri_and_params.find(';'); at != std::string::npos;
         at = uri_and_params.find(';', at + 1)) {
        size_t end = uri_and_params.find(';', at + 1);
        std::string parameter =
            trim(uri_and_params.data() + at + 1,
                 uri_and_params.data() + (end == std::string::npos ? uri_and_params.size() : end));
        if (parameter.size() > 4 && equals_nocase(parameter.substr(0, 4), "tag="))
            address.tag = parameter.substr(4);
    }
    return true;
}

bool parse_sip_message(const uint8_t *data, size_t length, SipMessage &message)
{
    message = SipMessage{};
    if (length > MAX_MESSAGE_BYTES || !starts_sip_message(data, length))
        return false;
    size_t line = 0;
    first_line(data, length, MAX_START_LINE, line);
    const char *text = reinterpret_cast<const char *>(data);
    if (is_status_line(data, line)) {
        message.status_code = (text[8] - '0') * 100 + (text[9] - '0') * 10 + (text[10] - '0');
    } else {
        message.request = true;
        message.method.assign(text, static_cast<const char *>(std::memchr(text, ' ', line)) - text);
    }

    HeaderReader reader(data, length);
    std::string name, value;
    bool have_from = false, have_to = false, have_cseq = false, have_length = false;
    size_t content_length = 0;
    while (reader.next(name, value)) {
        if (name == "call-id") {
            message.call_id = value;
        } else if (name == "from") {
            have_from = parse_name_address(value, message.from);
        } else if (name == "to") {
            have_to = parse_name_address(value, message.to);
        } else if (name == "cseq") {
            const size_t space = value.find_first_of(" \t");
            size_t number;
            if (space == std::string::npos || !parse_count(value.substr(0, space), number))
                return false;
            message.cseq = static_cast<uint32_t>(number);
            message.cseq_method = trim(value.data() + space, value.data() + value.size());
            have_cseq = true;
        } else if (name == "content-type") {
            message.content_type =
                trim(value.data(), value.data() + std::min(value.find(';'), value.size()));
            for (char &c : message.content_type)
                c = lower(c);
        } else if (name == "content-length") {
            if (!parse_count(value, content_length))
                return false;
            have_length = true;
        }
    }
    if (!reader.ended() || message.call_id.empty() || !have_from || !have_to || !have_cseq)
        return false;
    const size_t body = reader.body_offset();
    if (have_length && content_length > length - body)
        return false;
    message.body.assign(text + body, have_length ? content_length : length - body);
    return true;
}

}  // namespace capture::sip
