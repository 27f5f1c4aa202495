/*
 * Keeps one process-wide registry of pasteboards, so each name leads to the same shared object
 * however often it is asked for. A writer calls clear first, which takes ownership, and then puts
 * data by item and flavour; readers get copies back. The registry's mutex covers only the lookup,
 * while each board's own mutex covers its contents.
 */
#include "shims/macos/Pasteboard.h"

#include <atomic>
#include <utility>

namespace macos_shim
{

namespace
{

std::atomic<bool> g_createFails{false};

struct Registry
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Pasteboard>> boards;
};

Registry& registry()
{
    // Never deleted, so lookups still work while other statics are destroyed at exit.
    static Registry* const r = new Registry;
    return *r;
}

} // namespace

std::shared_ptr<Pasteboard> Pasteboard::create(const std::string& name)
{
    if (g_createFails)
        return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A new name gets a null entry here, filled under the same lock, so two threads asking at once
    // share one board.
    std::shared_ptr<Pasteboard>& board = r.boards[name];
    if (!board)
        board = std::make_shared<Pasteboard>(name);
    return board;
}

Pasteboard::Pasteboard(std::string name) : m_name(std::move(name)) {}

int Pasteboard::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.clear();
    m_owned = true;
    return 0;
}

int Pasteboard::synchronize()
{
    return 0;
}

int Pasteboard::putItemFlavor(std::uintptr_t item, const std::string& flavor, const std::string& data, unsigned)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_owned)
        return kNotOwner;
    std::map<std::string, std::string>& flavors = m_items[item];
    if (flavors.count(flavor))
        return kDuplicateFlavor;
    flavors.emplace(flavor, data);
    return 0;
}

bool Pasteboard::copyItemFlavorData(std::uintptr_t item, const std::string& flavor, std::string& data) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_items.find(item);
    if (found == m_items.end())
        return false;
    const auto value = found->second.find(flavor);
    if (value == found->second.end())
        return false;
    data = value->second;
    return true;
}

std::size_t Pasteboard::itemCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
}

void setPasteboardCreateFails(bool fails)
{
    g_createFails = fails;
}

} // namespace macos_shim
