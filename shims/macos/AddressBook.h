#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace macos_shim
{

// One person record of the address book. A name that the record lacks is empty (no value); so is the
// e-mail property of a record that has none, while a property without addresses is an empty list.
struct AddressBookPerson
{
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    std::optional<std::vector<std::string>> emails;
};

// The user's address book. There is none here: it holds the records tests put in with
// setAddressBookPeople, and access can be denied with setAddressBookAccessDenied.
class AddressBook
{
public:
    // The shared address book; null while access is denied.
    static std::shared_ptr<AddressBook> shared();

    // The records whose first name, last name or one of whose addresses contains `query`, ignoring
    // letter case, in stored order. False, with nothing found, when `query` is not valid UTF-8 (no
    // search element can be made of it).
    bool searchAnyContaining(const std::string& query, std::vector<AddressBookPerson>& found) const;

    AddressBook() = default;
};

void setAddressBookPeople(std::vector<AddressBookPerson> people);
void setAddressBookAccessDenied(bool denied);

} // namespace macos_shim
