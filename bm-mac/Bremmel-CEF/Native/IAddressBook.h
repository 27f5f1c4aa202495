#pragma once

#include <list>
#include <string>

namespace bremmel
{

// Searches the user's address book for the page's address-book bridge.
class IAddressBook
{
public:
    struct ContactInfo
    {
        std::string firstName;
        std::string lastName;
        std::string email;
    };

    virtual ~IAddressBook() = default;

    // Appends to `out` one entry per address of every person whose first name, last name or address
    // contains `query` in any letter case (one entry with an empty address for a person without an
    // address property). Finds nothing when the address book cannot be used.
    virtual void search(const std::string& query, std::list<ContactInfo>& out) = 0;

    // The caller owns the answer.
    static IAddressBook* create();
};

} // namespace bremmel
