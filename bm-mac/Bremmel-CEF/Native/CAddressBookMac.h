#pragma once

#include "bm-mac/Bremmel-CEF/Native/IAddressBook.h"

#include <memory>

namespace macos_shim
{
class AddressBook;
}

namespace bremmel
{

// The system's shared address book; without access to it every search finds nothing.
class CAddressBookMac : public IAddressBook
{
public:
    CAddressBookMac();
    ~CAddressBookMac() override;

    void search(const std::string& query, std::list<ContactInfo>& out) override;

private:
    std::shared_ptr<macos_shim::AddressBook> m_addressBook;
};

} // namespace bremmel
