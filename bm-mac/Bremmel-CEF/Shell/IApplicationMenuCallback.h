#pragma once

#include <Poco/Any.h>

#include <cstdint>

namespace bremmel
{

// The application's menu commands.
enum app_menu_item_types : std::int32_t
{
    quit = 0,
    send_files = 1,
    share_files = 2,
    check_for_updates = 3,
    clear_app_data = 4,
    open_logs_folder = 5,
    verbose_logging = 6, // data: the new state as a bool
    report_issue = 7,
    about = 8,
};

// Carries out a chosen menu command.
class IApplicationMenuCallback
{
public:
    virtual ~IApplicationMenuCallback() = default;
    virtual void onMenuItemSelected(app_menu_item_types item, const Poco::Any& data) = 0;
};

} // namespace bremmel
