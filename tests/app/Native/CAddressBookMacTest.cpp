/*
 * Checks address book searches against four people placed in the macOS shim. A match on a name or
 * an address yields one row for each of that person's addresses, appended to the caller's list.
 * The people and the access flag are process-wide, so SetUp sets both and TearDown resets them.
 */
#include "bm-mac/Bremmel-CEF/Native/IAddressBook.h"
#include "shims/macos/AddressBook.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

using namespace bremmel;
using macos_shim::AddressBookPerson;

namespace
{

using Row = std::tuple<std::string, std::string, std::string>;

class CAddressBookMacTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        macos_shim::setAddressBookAccessDenied(false);
        // The people differ in their address property: two addresses, no property, an empty list,
        // and one address with a non-ASCII domain. Bob also lacks a last name, and the third
        // person a first name.
        macos_shim::setAddressBookPeople({
            {std::string("Anna"), std::string("Lindqvist"),
             std::vector<std::string>{"anna@work.example", "a.lindqvist@home.example"}},
            {std::string("Bob"), std::nullopt, std::nullopt},
            {std::nullopt, std::string("Nordström"), std::vector<std::string>{}},
            {std::string("Éloïse"), std::string("Müller"), std::vector<std::string>{"eloise@müller.example"}},
        });
    }
    void TearDown() override
    {
        macos_shim::setAddressBookPeople({});
        macos_shim::setAddressBookAccessDenied(false);
    }

    // Searches with a new book and an empty list, then turns the contacts into tuples, which gtest
    // can compare with ==.
    static std::vector<Row> search(const std::string& query)
    {
        std::unique_ptr<IAddressBook> book(IAddressBook::create());
        std::list<IAddressBook::ContactInfo> out;
        book->search(query, out);
        std::vector<Row> rows;
        for (const IAddressBook::ContactInfo& contact : out)
            rows.emplace_back(contact.firstName, contact.lastName, contact.email);
        return rows;
    }
};

} // namespace

TEST_F(CAddressBookMacTest, FindsByAnyPartOfANameOrAddressInAnyCase)
{
    // A match brings all of the person's rows: "HOME.EX" occurs only in the second address, yet
    // both are expected.
    const std::vector<Row> anna = {Row{"Anna", "Lindqvist", "anna@work.example"},
                                   Row{"Anna", "Lindqvist", "a.lindqvist@home.example"}};
    struct Case
    {
        const char* query;
        std::vector<Row> expected;
    };
    // Missing fields come back as empty strings, as in Bob's row, and case is ignored for accented
    // letters too.
    const Case cases[] = {
        {"NN", anna},
        {"lindQ", anna},
        {"HOME.EX", anna},
        {"bob", {Row{"Bob", "", ""}}},
        // A person whose address property holds no address is not listed.
        {"nordström", {}},
        {"ÉLOÏSE", {Row{"Éloïse", "Müller", "eloise@müller.example"}}},
        {"MÜLL", {Row{"Éloïse", "Müller", "eloise@müller.example"}}},
        {"nobody", {}},
        // Not valid UTF-8: no search can be made of it.
        {"\xC3", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(search(c.query), c.expected) << c.query;
}

TEST_F(CAddressBookMacTest, ResultsAreAppendedAndADeniedBookFindsNothing)
{
    // Calls the book directly, because the search helper starts from an empty list and could not
    // show that "kept" survives.
    std::unique_ptr<IAddressBook> book(IAddressBook::create());
    std::list<IAddressBook::ContactInfo> out = {{"kept", "", ""}};
    book->search("bob", out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.front().firstName, "kept");
    EXPECT_EQ(out.back().firstName, "Bob");

    // The same query found Bob a moment ago, so an empty result can only come from the denied
    // access.
    macos_shim::setAddressBookAccessDenied(true);
    EXPECT_TRUE(search("bob").empty());
}
