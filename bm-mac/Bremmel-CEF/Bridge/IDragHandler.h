#pragma once

#include <list>
#include <string>

namespace bremmel
{

struct DragData;

// Feature 1 of a query handler: what is dragged over the browser window, and files handed to the
// application from outside (dock icon, Finder, Services menu).
class IDragHandler
{
public:
    // True accepts the drag.
    virtual bool handleDrag(const DragData& dragData) = 0;
    virtual void handleFilesDropped(const std::list<std::string>& paths, bool complete, bool defer) = 0;

protected:
    ~IDragHandler() = default;
};

} // namespace bremmel
