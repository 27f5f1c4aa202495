#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace macos_shim
{

// A named pasteboard, shared by every reader of that name in the process (there is no other
// application here to read it: tests read it back). Status codes as the system gives them: 0 for
// success, kDuplicateFlavor when an item already holds that flavour since the last clear, and
// kNotOwner when data is put before clearing. Thread-safe.
class Pasteboard
{
public:
    static const int kNotOwner = -25135;
    static const int kDuplicateFlavor = -25133;

    // The pasteboard of that name, made on first use; null while creation is made to fail.
    static std::shared_ptr<Pasteboard> create(const std::string& name);

    // Empties the pasteboard and makes this process its owner.
    int clear();
    int synchronize();
    int putItemFlavor(std::uintptr_t item, const std::string& flavor, const std::string& data, unsigned flags);

    // As another application reads it: the data of one flavour of one item; false when absent.
    bool copyItemFlavorData(std::uintptr_t item, const std::string& flavor, std::string& data) const;
    std::size_t itemCount() const;

    explicit Pasteboard(std::string name);

private:
    std::string m_name;
    // m_mutex guards the rest.
    mutable std::mutex m_mutex;
    bool m_owned = false;
    std::map<std::uintptr_t, std::map<std::string, std::string>> m_items;
};

// While true, Pasteboard::create answers null.
void setPasteboardCreateFails(bool fails);

} // namespace macos_shim
