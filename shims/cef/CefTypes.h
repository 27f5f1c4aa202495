/*
 * Value types passed between the application and the browser framework: codes, geometry, colours,
 * key events and the settings records for the process, a browser and its window. They hold data
 * and do almost nothing with it; the few methods compare, test for emptiness or pack colour
 * channels. Callers build a record, change the fields they care about and hand it over, so the
 * defaults written here decide what an untouched field means. Zero is the usual default, but the
 * `size` fields and the bars of CefPopupFeatures start with other values.
 */
#pragma once

#include "shims/cef/CefString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Plain records and codes of the browser framework. A record starts zeroed: every field not set keeps
// the framework's default.

enum CefThreadId
{
    TID_UI,
    TID_FILE_BACKGROUND,
    TID_FILE_USER_VISIBLE,
    TID_FILE_USER_BLOCKING,
    TID_PROCESS_LAUNCHER,
    TID_IO,
    TID_RENDERER,
};

enum CefProcessId
{
    // Names the side a process message came from, as the message router's OnProcessMessageReceived
    // takes it.
    PID_BROWSER,
    PID_RENDERER,
};

enum cef_log_severity_t
{
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    // Has the same value as VERBOSE, so the two cannot be told apart, nor both be cases of one
    // switch.
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_FATAL = 5,
    // Lies above all the severities, so a test of the form `severity >= threshold` lets none
    // through.
    LOGSEVERITY_DISABLE = 99,
};

enum cef_state_t
{
    // Three states, not a boolean: DISABLED is 2 and would read as true in a plain condition, so
    // compare with the names.
    STATE_DEFAULT = 0,
    STATE_ENABLED,
    STATE_DISABLED,
};

enum cef_termination_status_t
{
    // Zero is already a failure here; there is no code for a normal exit.
    TS_ABNORMAL_TERMINATION,
    TS_PROCESS_WAS_KILLED,
    TS_PROCESS_CRASHED,
    TS_PROCESS_OOM,
};

// Network error codes a load may fail with (negative, as the network stack numbers them).
enum cef_errorcode_t
{
    // The only value that is not negative, so a failure can be tested as less than zero.
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_TIMED_OUT = -7,
    ERR_FILE_NOT_FOUND = -6,
    ERR_ACCESS_DENIED = -10,
    ERR_BLOCKED_BY_CLIENT = -20,
    ERR_BLOCKED_BY_RESPONSE = -27,
    ERR_CONNECTION_CLOSED = -100,
    ERR_CONNECTION_RESET = -101,
    ERR_CONNECTION_REFUSED = -102,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_INTERNET_DISCONNECTED = -106,
    ERR_ADDRESS_UNREACHABLE = -109,
    ERR_CERT_COMMON_NAME_INVALID = -200,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_INVALID_URL = -300,
    ERR_DISALLOWED_URL_SCHEME = -301,
    ERR_UNSAFE_PORT = -312,
    ERR_EMPTY_RESPONSE = -324,
    ERR_INVALID_AUTH_CREDENTIALS = -338,
};

enum cef_jsdialog_type_t
{
    JSDIALOGTYPE_ALERT = 0,
    JSDIALOGTYPE_CONFIRM,
    JSDIALOGTYPE_PROMPT,
};

enum cef_drag_operations_mask_t
{
    // Single bits that combine into a mask: COPY with MOVE is 17. The `|` operator yields an
    // integer, so storing the result in this type needs a cast.
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_GENERIC = 4,
    DRAG_OPERATION_PRIVATE = 8,
    DRAG_OPERATION_MOVE = 16,
    DRAG_OPERATION_DELETE = 32,
    // Sets all 32 bits, so it overlaps each operation above. The value does not fit a signed
    // 32-bit int, which matters when the mask is compared with or stored in one.
    DRAG_OPERATION_EVERY = 0xFFFFFFFF,
};

enum cef_window_open_disposition_t
{
    WOD_UNKNOWN,
    WOD_CURRENT_TAB,
    WOD_SINGLETON_TAB,
    WOD_NEW_FOREGROUND_TAB,
    WOD_NEW_BACKGROUND_TAB,
    WOD_NEW_POPUP,
    WOD_NEW_WINDOW,
};

enum cef_paint_element_type_t
{
    PET_VIEW = 0,
    PET_POPUP,
};

// Command ids of the default context menu.
enum cef_menu_id_t
{
    // The numbers have gaps (103 has no name here), so don't loop over the range or use an id as
    // an index.
    MENU_ID_BACK = 100,
    MENU_ID_FORWARD = 101,
    MENU_ID_RELOAD = 102,
    MENU_ID_STOPLOAD = 104,
    MENU_ID_UNDO = 110,
    MENU_ID_REDO = 111,
    MENU_ID_CUT = 112,
    MENU_ID_COPY = 113,
    MENU_ID_PASTE = 114,
    MENU_ID_DELETE = 115,
    MENU_ID_SELECT_ALL = 116,
    MENU_ID_FIND = 130,
    MENU_ID_PRINT = 131,
    MENU_ID_VIEW_SOURCE = 132,
};

using CefWindowHandle = void*;

struct CefPoint
{
    int x = 0;
    int y = 0;

    CefPoint() = default;
    CefPoint(int x_, int y_) : x(x_), y(y_) {}
    bool operator==(const CefPoint& other) const { return x == other.x && y == other.y; }
};

struct CefSize
{
    int width = 0;
    int height = 0;

    CefSize() = default;
    CefSize(int width_, int height_) : width(width_), height(height_) {}
    // One missing dimension is enough: 10 by 0 is empty, and so is a negative width.
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const CefSize& other) const { return width == other.width && height == other.height; }
};

struct CefRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    CefRect() = default;
    CefRect(int x_, int y_, int width_, int height_) : x(x_), y(y_), width(width_), height(height_) {}
    // Compares the fields as they stand, so two empty rectangles with different positions are not
    // equal.
    bool operator==(const CefRect& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    // Right and bottom edges are outside.
    bool Contains(const CefPoint& point) const
    {
        // A 10 by 10 rectangle at 0,0 contains 9,9 but not 10,9, so rectangles placed side by side
        // share no point. An empty one contains nothing. The sums are plain int arithmetic, so x +
        // width and y + height must stay within int.
        return point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
    }
};

// Colours are 32-bit ARGB values, 8 bits a channel.
using cef_color_t = std::uint32_t;

// Alpha comes first: 0xFF, 0x12, 0x34, 0x56 gives 0xFF123456. Each channel is masked, not clamped,
// so 256 becomes 0 rather than 255. The value 0 is fully transparent black, so an opaque colour
// needs alpha 0xFF.
constexpr cef_color_t CefColorSetARGB(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
// The four getters undo the packing and return 0 to 255: for 0xFF123456 they give 0xFF, 0x12, 0x34
// and 0x56.
constexpr std::uint32_t CefColorGetA(cef_color_t color)
{
    return (color >> 24) & 0xFF;
}
constexpr std::uint32_t CefColorGetR(cef_color_t color)
{
    return (color >> 16) & 0xFF;
}
constexpr std::uint32_t CefColorGetG(cef_color_t color)
{
    return (color >> 8) & 0xFF;
}
constexpr std::uint32_t CefColorGetB(cef_color_t color)
{
    return color & 0xFF;
}

// Modifier keys and mouse buttons held when an event happened.
enum cef_event_flags_t
{
    // One bit for each key or button, to be tested with `&`: Shift with Control is 2 + 4 = 6,
    // which equals neither flag alone.
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
};

// A key going down or up, as a window's delegate is offered it.
enum cef_key_event_type_t
{
    KEYEVENT_RAWKEYDOWN = 0,
    KEYEVENT_KEYDOWN,
    KEYEVENT_KEYUP,
    KEYEVENT_CHAR,
};

struct CefKeyEvent
{
    // An event left untouched reads as a raw key down, since that type is 0; set the type for a
    // release or a character.
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    // An or-ed set of cef_event_flags_t bits, held as an integer because a combination is not one
    // of the enum's names.
    std::uint32_t modifiers = 0;
    int windows_key_code = 0;
    // One UTF-16 unit, so a character above U+FFFF does not fit in a single event.
    char16_t character = 0;
};

// What a page asked of a window it opens.
struct CefPopupFeatures
{
    // The Set fields tell a missing request from a real zero: x 0 with xSet 0 means the page gave
    // no position, x 0 with xSet 1 means it asked for 0.
    int x = 0;
    int xSet = 0;
    int y = 0;
    int ySet = 0;
    int width = 0;
    int widthSet = 0;
    int height = 0;
    int heightSet = 0;
    // The bars start at 1, so they count as visible unless switched off.
    int menuBarVisible = 1;
    int statusBarVisible = 1;
    int toolBarVisible = 1;
    int scrollbarsVisible = 1;
};

// The process's arguments, as the framework reads its own switches from them.
struct CefMainArgs
{
    CefMainArgs() = default;
    // Keeps only the pointer, so the argument array must outlive this object.
    CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
    int argc = 0;
    char** argv = nullptr;
};

// Global settings, read once by CefInitialize.
struct CefSettings
{
    // Filled in by the initialiser. Clearing the record with memset would lose it and also wreck
    // the CefString members.
    std::size_t size = sizeof(CefSettings);
    // Most int fields here are switches with 0 as off; remote_debugging_port and
    // uncaught_exception_stack_size hold numbers. This one and command_line_args_disabled are
    // worded negatively, so 0 leaves the sandbox and the switches in use.
    int no_sandbox = 0;
    CefString browser_subprocess_path;
    CefString framework_dir_path;
    CefString main_bundle_path;
    int multi_threaded_message_loop = 0;
    int external_message_pump = 0;
    int windowless_rendering_enabled = 0;
    int command_line_args_disabled = 0;
    CefString cache_path;
    CefString root_cache_path;
    int persist_session_cookies = 0;
    int persist_user_preferences = 0;
    CefString user_agent;
    CefString locale;
    CefString log_file;
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    CefString javascript_flags;
    CefString resources_dir_path;
    CefString locales_dir_path;
    int remote_debugging_port = 0;
    int uncaught_exception_stack_size = 0;
    int ignore_certificate_errors = 0;
    CefString accept_language_list;
};

// Settings of one browser.
struct CefBrowserSettings
{
    std::size_t size = sizeof(CefBrowserSettings);
    int windowless_frame_rate = 0;
    CefString standard_font_family;
    int default_font_size = 0;
    CefString default_encoding;
    // Leaving a feature at STATE_DEFAULT does not turn it off; that takes STATE_DISABLED.
    cef_state_t remote_fonts = STATE_DEFAULT;
    cef_state_t javascript = STATE_DEFAULT;
    cef_state_t javascript_close_windows = STATE_DEFAULT;
    cef_state_t javascript_access_clipboard = STATE_DEFAULT;
    cef_state_t javascript_dom_paste = STATE_DEFAULT;
    cef_state_t plugins = STATE_DEFAULT;
    cef_state_t image_loading = STATE_DEFAULT;
    cef_state_t local_storage = STATE_DEFAULT;
    cef_state_t databases = STATE_DEFAULT;
    cef_state_t webgl = STATE_DEFAULT;
};

// Where and how the native window of a browser is made.
struct CefWindowInfo
{
    CefString window_name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Zero means the window is shown.
    int hidden = 0;
    CefWindowHandle parent_view = nullptr;
    // Belongs to this one browser; CefSettings has a process-wide field of the same name, and
    // setting one does not set the other.
    int windowless_rendering_enabled = 0;
    CefWindowHandle view = nullptr;
};

// Opaque records a few callbacks pass through unchanged.
struct CefWindowsSandboxInfo;
