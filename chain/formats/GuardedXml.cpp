/*
 * Reads XML text under size and count limits, either building a juce::XmlElement tree or only
 * checking it, and reports what it met as fault flags plus the text of the first problem. The read
 * function cuts the text at its first NUL, refuses text over maxBytes, and replaces invalid UTF-8
 * with U+FFFD before a Parser walks the bytes once. The Parser skips the prolog, then dispatches
 * on text, comments, CDATA, processing instructions, declarations and tags. Open elements wait on
 * a stack whose children are attached when they close, and the first element to close at the top
 * becomes the root and ends the walk.
 */
#include "chain/formats/GuardedXml.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace GuardedXml
{
namespace
{
// Only the four XML blanks count; other control characters are read as text.
bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// XML names: a letter, '_' or ':' first, then digits, '-' and '.' too; beyond ASCII (the
// framework takes the letters of every script) anything.
bool isNameStart (char c) noexcept
{
    // Any byte from 0x80 up is one byte of a multi-byte UTF-8 sequence, so a name in another
    // script passes byte by byte.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (unsigned char) c >= 0x80;
}

bool isNameChar (char c) noexcept { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Encodes one code point in 1 to 4 bytes; callers pass only values already limited to 0x10ffff.
// Example: U+00E9 is below 0x800, giving 0xc0 | 3 = C3 and 0x80 | 0x29 = A9.
void appendUtf8 (std::string& out, juce::uint32 c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

/** The valid UTF-8 of the bytes, each invalid sequence replaced by U+FFFD. */
std::string toValidUtf8 (const char* data, size_t size, bool& replaced)
{
    std::string out;
    out.reserve (size);
    replaced = false;
    const auto* b = reinterpret_cast<const unsigned char*> (data);

    for (size_t k = 0; k < size;)
    {
        const auto c = b[k];
        // An extra of -1 marks a byte that cannot start a sequence, such as a lone continuation
        // byte 0x80 to 0xbf, or 0xf8 and above.
        int extra = -1;
        juce::uint32 code = 0, minimum = 0;
        if (c < 0x80)
        {
            extra = 0;
            code = c;
        }
        else if ((c & 0xe0) == 0xc0)
        {
            extra = 1;
            code = c & 0x1f;
            minimum = 0x80;
        }
        else if ((c & 0xf0) == 0xe0)
        {
            extra = 2;
            code = c & 0x0f;
            minimum = 0x800;
        }
        else if ((c & 0xf8) == 0xf0)
        {
            extra = 3;
            code = c & 0x07;
            minimum = 0x10000;
        }

        // A sequence running past the end fails as a whole. Only its lead byte is replaced and the
        // walk resumes one byte on, so each stray continuation byte after it is replaced too.
        bool ok = extra >= 0 && k + (size_t) extra < size;
        for (int e = 1; ok && e <= extra; ++e)
        {
            ok = (b[k + (size_t) e] & 0xc0) == 0x80;
            code = (code << 6) | (b[k + (size_t) e] & 0x3f);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates, values
        // past 0x10ffff and NUL are refused as well.
        ok = ok && code >= minimum && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff) && code != 0;

        if (! ok)
        {
            replaced = true;
            appendUtf8 (out, 0xfffd);
            ++k;
            continue;
        }
        // A valid sequence is copied byte for byte, so valid input comes out unchanged.
        out.append (data + k, (size_t) extra + 1);
        k += (size_t) extra + 1;
    }
    return out;
}

// The cursor i only moves forward over s. Every step either consumes input or sets i to n, so the
// walk ends. With buildTree false no elements are made, but the same faults and limits apply.
class Parser
{
public:
    Parser (const char* text, size_t size, const Limits& l, bool build)
        : s (text)
        , n (size)
        , limits (l)
        , buildTree (build)
    {}

    Result run()
    {
        // A UTF-8 byte order mark is stepped over before the prolog.
        if (n >= 3 && std::memcmp (s, "\xef\xbb\xbf", 3) == 0)
            i = 3;
        skipProlog();

        // The loop ends at the end of the text, when the root element closes, or when the element
        // limit stops the walk.
        while (i < n && ! finished)
        {
            if (s[i] != '<')
                readText();
            else if (startsWith ("<!--"))
                skipPast ("-->", "unterminated comment");
            else if (startsWith ("<![CDATA["))
                readCData();
            else if (startsWith ("<?"))
                skipPast ("?>", "unterminated processing instruction");
            else if (startsWith ("<!"))
            {
                note ("markup declaration ignored", declaration);
                skipPast (">", "unterminated markup declaration");
            }
            else if (startsWith ("</"))
                readCloseTag();
            else
                readStartTag();
        }

        // A walk cut off by the element limit closes what is still open without adding the
        // unclosed note. Closing the outermost frame hands it to addToTop, so a partial tree still
        // gets its root.
        if (! stack.empty() && ! stoppedAtLimit)
        {
            note ("unclosed elements");
            while (! stack.empty())
                closeTop();
        }
        while (! stack.empty())
            closeTop();

        result.root = std::move (root);
        return std::move (result);
    }

private:
    // One open element: its tag name, used to match the closing tag, and the element itself, which
    // owns its children only once it closes.
    struct Frame
    {
        std::string name;
        juce::XmlElement* element;               // null while only checking
        std::vector<juce::XmlElement*> children; // attached when the element closes: appending one by one walks the list
    };

    // Faults accumulate as bits; only the first problem's text is kept, so it names the earliest
    // fault met.
    void note (const char* what, unsigned fault = malformed)
    {
        result.faults |= fault;
        if (result.problem.isEmpty())
            result.problem = what;
    }

    bool startsWith (const char* text) const noexcept
    {
        const auto len = std::strlen (text);
        return i + len <= n && std::memcmp (s + i, text, len) == 0;
    }

    // The search starts one byte past i, where the opening text begins. A missing terminator
    // consumes the rest of the input.
    void skipPast (const char* text, const char* ifMissing)
    {
        const auto len = std::strlen (text);
        for (size_t j = i + 1; j + len <= n; ++j)
            if (std::memcmp (s + j, text, len) == 0)
            {
                i = j + len;
                return;
            }
        note (ifMissing);
        i = n;
    }

    void skipSpace() noexcept
    {
        while (i < n && isSpace (s[i]))
            ++i;
    }

    void skipProlog()
    {
        for (;;)
        {
            skipSpace();
            if (startsWith ("<?"))
                skipPast ("?>", "unterminated declaration");
            else if (startsWith ("<!--"))
                skipPast ("-->", "unterminated comment");
            else if (startsWith ("<!DOCTYPE"))
            {
                // Skipped, nested brackets included; its entities are never used.
                note ("document type ignored", declaration);
                // Counts '<' against '>' so the declarations of an internal subset stay inside.
                // Example: in <!DOCTYPE a [<!ENTITY e 'x'>]>, open goes 1, 2, back to 1, then 0 at
                // the last '>'.
                int open = 0;
                for (; i < n; ++i)
                {
                    if (s[i] == '<')
                        ++open;
                    else if (s[i] == '>' && --open == 0)
                        break;
                }
                // Moves past the closing '>', or stays at n when none balanced.
                i = std::min (n, i + 1);
            }
            else
                return;
        }
    }

    /** Text with references decoded; an unknown one stays as written. */
    std::string decode (size_t from, size_t to)
    {
        std::string out;
        out.reserve (to - from);
        for (size_t k = from; k < to;)
        {
            if (s[k] != '&')
            {
                out += s[k++];
                continue;
            }
            // The count runs over the whole document. Once it is exceeded, the rest of this piece
            // of text is copied undecoded.
            if (++numReferences > limits.maxReferences)
            {
                note ("too many references", overLimit);
                out.append (s + k, to - k);
                break;
            }
            size_t semi = k + 1;
            // The ';' is looked for within 12 bytes of the '&'. A '&' with none near it stays a
            // literal '&' and is flagged as an unknown reference.
            while (semi < to && semi - k <= 12 && s[semi] != ';')
                ++semi;
            if (semi >= to || s[semi] != ';')
            {
                result.faults |= unknownReference;
                out += s[k++];
                continue;
            }
            const std::string name (s + k + 1, s + semi);
            juce::uint32 code = 0;
            bool known = true;
            if (name == "amp")
                code = '&';
            else if (name == "lt")
                code = '<';
            else if (name == "gt")
                code = '>';
            else if (name == "quot")
                code = '"';
            else if (name == "apos")
                code = '\'';
            else if (name.size() > 1 && name[0] == '#')
            {
                // A numeric reference is decimal or, after x or X, hex, with 1 to 8 digits.
                // Example: &#x41; and &#65; both give 0x41.
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const auto digits = name.substr (hex ? 2 : 1);
                known = ! digits.empty() && digits.size() <= 8;
                for (auto d : digits)
                {
                    const int v = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) d);
                    // getHexDigitValue also accepts a to f, so a value above 9 marks a non-decimal
                    // digit. After a bad digit the sum goes on but is discarded.
                    if (v < 0 || (! hex && v > 9))
                        known = false;
                    code = code * (hex ? 16u : 10u) + (juce::uint32) juce::jmax (0, v);
                }
            }
            else
                known = false;

            if (! known)
            {
                result.faults |= unknownReference;
                out += s[k++];
                continue;
            }
            // Eight hex digits can reach 0xffffffff, which still fits a uint32. Zero, out-of-range
            // and surrogate values become U+FFFD instead of being dropped.
            if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            {
                result.faults |= badCharacterReference;
                code = 0xfffd;
            }
            appendUtf8 (out, code);
            k = semi + 1;
        }
        return out;
    }

    static juce::String toString (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); }

    // Text and CDATA nodes count as elements too. Reaching the limit stops the entire walk, not
    // just this element.
    bool canAddElement()
    {
        if (numElements >= limits.maxElements)
        {
            note ("too many elements", overLimit);
            finished = stoppedAtLimit = true;
            return false;
        }
        ++numElements;
        return true;
    }

    // With the stack empty, the first element becomes the root even when it is null while
    // checking, and reading ends. A later one is noted and deleted.
    void addToTop (juce::XmlElement* e)
    {
        if (stack.empty())
        {
            if (! rootDone)
            {
                rootDone = true;
                root.reset (e);
                finished = true; // what follows the document element is not read
            }
            else
            {
                note ("content after the document element");
                delete e;
            }
            return;
        }
        if (e != nullptr)
            stack.back().children.push_back (e);
    }

    // Prepending in reverse order leaves the children in document order.
    void closeTop()
    {
        auto& frame = stack.back();
        if (frame.element != nullptr)
            for (auto c = frame.children.rbegin(); c != frame.children.rend(); ++c)
                frame.element->prependChildElement (*c);
        auto* e = frame.element;
        stack.pop_back();
        addToTop (e);
    }

    void readText()
    {
        const auto start = i;
        while (i < n && s[i] != '<')
            ++i;
        // Text inside a skipped element is consumed but dropped.
        if (skipDepth > 0)
            return;

        // Whitespace-only text makes no node, so indentation between tags adds nothing.
        bool blank = true;
        for (auto k = start; k < i && blank; ++k)
            blank = isSpace (s[k]);
        if (blank)
            return;
        if (stack.empty())
        {
            note ("text outside the document element");
            return;
        }
        const auto text = decode (start, i);
        if (canAddElement() && buildTree)
            addToTop (juce::XmlElement::createTextElement (toString (text)));
    }

    void readCData()
    {
        // 9 is the length of "<![CDATA[". After skipPast, i is just past "]]>", so the content
        // runs from start to i - 3 and its references are not decoded.
        const auto start = i + 9;
        skipPast ("]]>", "unterminated character data");
        if (skipDepth > 0 || stack.empty() || i < start + 3)
            return;
        if (canAddElement() && buildTree)
            addToTop (juce::XmlElement::createTextElement (juce::String::fromUTF8 (s + start, (int) (i - 3 - start))));
    }

    void readCloseTag()
    {
        // Reads the name, then skips anything else up to and past the '>'.
        i += 2;
        const auto start = i;
        while (i < n && isNameChar (s[i]))
            ++i;
        const std::string name (s + start, s + i);
        while (i < n && s[i] != '>')
            ++i;
        i = std::min (n, i + 1);

        // Inside a skipped element, close tags only count the depth down, whatever their name.
        if (skipDepth > 0)
        {
            --skipDepth;
            return;
        }

        // The matching open element closes, and any left open inside it with it.
        for (auto k = stack.size(); k-- > 0;)
        {
            if (stack[k].name == name)
            {
                // Example: in <a><b></a>, the search finds a below b, so "unmatched tags" is noted
                // and b then a close.
                if (k + 1 != stack.size())
                    note ("unmatched tags");
                while (stack.size() > k)
                    closeTop();
                return;
            }
        }
        note ("closing tag without its element");
    }

    void readStartTag()
    {
        ++i;
        // A '<' not followed by a name start makes no element.
        if (i >= n || ! isNameStart (s[i]))
        {
            note ("malformed tag");
            return; // the '<' reads as nothing; what follows is read as text
        }

        const auto nameStart = i;
        while (i < n && isNameChar (s[i]))
            ++i;
        // In a skipped subtree the tag is still parsed for its syntax, but nothing is kept or
        // counted.
        const bool keep = skipDepth == 0;
        std::string name (s + nameStart, s + i);
        std::unique_ptr<juce::XmlElement> element;
        if (keep && buildTree)
            element = std::make_unique<juce::XmlElement> (toString (name));
        int attributesOfElement = 0;
        std::vector<std::string> attributeNames; // only while checking: the tree knows its own

        bool open = false, ended = false;
        while (i < n && ! ended)
        {
            skipSpace();
            if (i >= n)
                break;
            const char c = s[i];
            // A self-closing tag ends the element here; only '>' leaves it open for content.
            if (c == '/' && i + 1 < n && s[i + 1] == '>')
            {
                i += 2;
                ended = true;
            }
            else if (c == '>')
            {
                ++i;
                ended = open = true;
            }
            else if (isNameStart (c))
            {
                readAttribute (keep, element.get(), attributesOfElement, attributeNames);
            }
            else
            {
                note ("illegal character in a tag");
                ++i;
            }
        }
        if (! ended)
            note ("unterminated tag");

        // A skipped open element raises the depth so that its own close tag brings it back.
        if (! keep)
        {
            if (open)
                ++skipDepth;
            return;
        }

        // The element is counted before the depth check, so a refused element still uses up the
        // element limit.
        if (! canAddElement())
            return;

        // Beyond maxDepth the element and its content are dropped. Setting skipDepth to 1 makes
        // its close tag end the skipping, and the unique_ptr frees the element here.
        if (open && (int) stack.size() >= limits.maxDepth)
        {
            note ("elements nested too deeply", overLimit);
            skipDepth = 1; // the element and everything inside it
            return;
        }

        // Ownership passes to the frame, then to the parent's children or to the root.
        if (open)
            stack.push_back ({ std::move (name), element.release(), {} });
        else
            addToTop (element.release());
    }

    void readAttribute (bool keep, juce::XmlElement* element, int& attributesOfElement, std::vector<std::string>& names)
    {
        const auto nameStart = i;
        while (i < n && isNameChar (s[i]))
            ++i;
        const auto nameEnd = i;
        skipSpace();

        // The cursor stays after the name, so the tag loop goes on from there.
        if (i >= n || s[i] != '=')
        {
            note ("malformed attribute");
            return;
        }
        ++i;
        skipSpace();
        if (i >= n || (s[i] != '"' && s[i] != '\''))
        {
            note ("malformed attribute");
            // Up to the next blank or the end of the tag: the attribute is left out.
            while (i < n && ! isSpace (s[i]) && s[i] != '>' && ! (s[i] == '/' && i + 1 < n && s[i + 1] == '>'))
                ++i;
            return;
        }

        const char quote = s[i++];
        const auto valueStart = i;
        // A quoted value may contain '>'. An unterminated one consumes the rest of the input, so
        // the tag is also noted as unterminated.
        while (i < n && s[i] != quote)
            ++i;
        if (i >= n)
        {
            note ("unterminated attribute value");
            return;
        }
        const auto valueEnd = i++;

        // Attributes in skipped subtrees are not counted against the limits.
        if (! keep)
            return;
        // numAttributes is a total over the document; attributesOfElement resets for each tag.
        if (numAttributes >= limits.maxAttributes || attributesOfElement >= limits.maxAttributesPerElement)
        {
            note ("too many attributes", overLimit);
            return;
        }

        const std::string name (s + nameStart, s + nameEnd);
        // When building, the element itself answers whether the name repeats; when checking, the
        // list of names gathered so far answers.
        const auto repeated = element != nullptr ? element->hasAttribute (toString (name))
                                                 : std::find (names.begin(), names.end(), name) != names.end();
        if (repeated)
        {
            note ("repeated attribute", repeatedAttribute);
            return; // the first one counts, as for every reader of a tree
        }
        ++numAttributes;
        ++attributesOfElement;
        const auto value = decode (valueStart, valueEnd);
        if (element != nullptr)
            element->setAttribute (juce::Identifier (toString (name)), toString (value));
        else
            names.push_back (name);
    }

    const char* s;
    size_t n;
    size_t i = 0;
    Limits limits;
    bool buildTree;
    Result result;
    std::unique_ptr<juce::XmlElement> root;
    bool rootDone = false;
    std::vector<Frame> stack;
    int skipDepth = 0;
    int numElements = 0, numAttributes = 0, numReferences = 0;
    bool finished = false, stoppedAtLimit = false;
};

// The size limit is checked after the NUL cut and before repair, which can grow the text: each
// replaced byte becomes three.
Result read (const char* utf8, size_t numBytes, const Limits& limits, bool build)
{
    if (const auto* nul = static_cast<const char*> (std::memchr (utf8, 0, numBytes)))
        numBytes = (size_t) (nul - utf8);

    Result tooLarge;
    if (numBytes > limits.maxBytes)
    {
        tooLarge.problem = "the text is too large";
        tooLarge.faults = overLimit;
        return tooLarge;
    }

    bool replaced = false;
    const auto text = toValidUtf8 (utf8, numBytes, replaced);
    // The Parser reads the repaired copy, so every byte sequence it sees is valid UTF-8.
    auto result = Parser (text.data(), text.size(), limits, build).run();
    if (replaced)
        result.faults |= badEncoding;
    return result;
}
} // namespace

// Builds the tree; the result owns the root element when one closed.
Result parse (const char* utf8, size_t numBytes, const Limits& limits) { return read (utf8, numBytes, limits, true); }

Result parse (const juce::String& text, const Limits& limits)
{
    return read (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits, true);
}

// The same walk, limits and faults as parse, without making elements, so the root stays null.
Result check (const char* utf8, size_t numBytes, const Limits& limits) { return read (utf8, numBytes, limits, false); }

// Repeated attributes, bad character references and bad encoding are the faults left out here; any
// of them still passes.
bool isSafeForFrameworkParser (const char* utf8, size_t numBytes, const Limits& limits)
{
    return ! check (utf8, numBytes, limits).has (malformed | overLimit | declaration | unknownReference);
}

// The same repair as read, but without the NUL cut or size limit; replaced may be null when the
// caller does not need it.
juce::String fromUtf8Leniently (const char* data, size_t size, bool* replaced)
{
    bool any = false;
    const auto out = toValidUtf8 (data, size, any);
    if (replaced != nullptr)
        *replaced = any;
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace GuardedXml
