/*
 * Searches the system address book and flattens the matches into ContactInfo rows, one per e-mail
 * address. The book is fetched once, in the constructor; if that gives null, a warning is logged
 * and search adds nothing.
 */
#include "bm-mac/Bremmel-CEF/Native/CAddressBookMac.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "shims/macos/AddressBook.h"

#include <vector>

namespace bremmel
{

IAddressBook* IAddressBook::create()
{
    return new CAddressBookMac;
}

CAddressBookMac::CAddressBookMac() : m_addressBook(macos_shim::AddressBook::shared())
{
    if (!m_addressBook)
        BM_APP_LOG_WARNING("Address book: no access to the shared address book");
}

CAddressBookMac::~CAddressBookMac() = default;

// Appends to `out` without clearing it, so earlier entries stay.
void CAddressBookMac::search(const std::string& query, std::list<ContactInfo>& out)
{
    if (!m_addressBook)
        return;
    std::vector<macos_shim::AddressBookPerson> people;
    if (!m_addressBook->searchAnyContaining(query, people))
        return;
    for (const macos_shim::AddressBookPerson& person : people)
    {
        ContactInfo contact;
        if (person.firstName)
            contact.firstName = *person.firstName;
        if (person.lastName)
            contact.lastName = *person.lastName;
        // A person without an e-mail list still gets one row, names only; a list that is present
        // but empty gives no row.
        if (!person.emails)
        {
            out.push_back(contact);
            continue;
        }
        for (const std::string& email : *person.emails)
        {
            contact.email = email;
            out.push_back(contact);
        }
    }
}

} // namespace bremmel
