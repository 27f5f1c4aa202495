/*
 * Stands in for the system address book with records held in memory. A single Store, guarded by
 * its mutex, holds the people and the denied flag; the setters fill it, shared checks the flag,
 * and searchAnyContaining walks the people. Query and record texts both pass through folded, which
 * decodes UTF-8 and lowers each code point, so they are compared by code point and not by byte.
 */
#include "shims/macos/AddressBook.h"

#include <locale.h>
#include <wctype.h>

#include <mutex>

namespace macos_shim
{

namespace
{

struct Store
{
    std::mutex mutex;
    std::vector<AddressBookPerson> people;
    bool denied = false;
};

Store& store()
{
    // Allocated once and never deleted, so the store stays usable while other static objects are
    // destroyed at exit.
    static Store* const s = new Store;
    return *s;
}

// UTF-8 to code points; false on a malformed sequence.
bool decodeUtf8(const std::string& text, std::u32string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size();)
    {
        // The lead byte sets how many bytes follow and which of its bits count. E2 82 AC has extra
        // 2 and starts with cp 2; the next bytes make it 0x82, then 0x20AC. 0xC0 and 0xC1 are no
        // valid leads, as they could only encode ASCII in two bytes.
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (lead < 0x80)
            cp = lead;
        else if (lead >= 0xC2 && lead < 0xE0)
        {
            extra = 1;
            cp = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead < 0xF0)
        {
            extra = 2;
            cp = lead & 0x0F;
        }
        else if (lead >= 0xF0 && lead < 0xF5)
        {
            extra = 3;
            cp = lead & 0x07;
        }
        else
        {
            return false;
        }
        for (int k = 1; k <= extra; ++k)
        {
            if (i + k >= text.size())
                return false;
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Rejects overlong forms such as E0 80 80, values past the Unicode range such as F4 90 80
        // 80 (0x110000), and surrogates such as ED A0 80 (0xD800).
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out += cp;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Unicode letter cases regardless of the process's locale; null when the system has no UTF-8 locale
// (then only ASCII letters fold). Made once and kept for the process.
locale_t unicodeLocale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Lower case of every code point, as the system compares case-insensitively.
std::u32string folded(const std::string& text)
{
    std::u32string points;
    // Malformed text folds to an empty string, so a broken record value matches no query that has
    // characters.
    if (!decodeUtf8(text, points))
        return std::u32string();
    const locale_t locale = unicodeLocale();
    for (char32_t& cp : points)
    {
        const auto wide = static_cast<wint_t>(cp);
        cp = static_cast<char32_t>(locale ? towlower_l(wide, locale) : towlower(wide));
    }
    return points;
}

bool contains(const std::optional<std::string>& value, const std::u32string& query)
{
    // An absent value never matches, but an empty query is found at position 0 of any present one.
    return value && folded(*value).find(query) != std::u32string::npos;
}

} // namespace

std::shared_ptr<AddressBook> AddressBook::shared()
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.denied)
        return nullptr;
    // Each call makes a new object; all of them read the same store, as the class has no data of
    // its own.
    return std::make_shared<AddressBook>();
}

bool AddressBook::searchAnyContaining(const std::string& query, std::vector<AddressBookPerson>& found) const
{
    found.clear();
    std::u32string points;
    // The query is decoded here only to validate it. folded would turn a malformed query into an
    // empty needle, which matches every person with a name or address.
    if (!decodeUtf8(query, points))
        return false;
    const std::u32string needle = folded(query);
    Store& s = store();
    // Held for the whole walk, so the setters cannot change the list during a search; matches are
    // copied out.
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const AddressBookPerson& person : s.people)
    {
        bool match = contains(person.firstName, needle) || contains(person.lastName, needle);
        if (!match && person.emails)
        {
            for (const std::string& email : *person.emails)
                match = match || contains(email, needle);
        }
        if (match)
            found.push_back(person);
    }
    return true;
}

void setAddressBookPeople(std::vector<AddressBookPerson> people)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.people = std::move(people);
}

void setAddressBookAccessDenied(bool denied)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.denied = denied;
}

} // namespace macos_shim
