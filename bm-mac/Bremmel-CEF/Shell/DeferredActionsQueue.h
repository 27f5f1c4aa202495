#pragma once

#include <Poco/Any.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <deque>

namespace bremmel
{

// Actions the browser client cannot run yet because the web application has not reported that it is
// ready (navigations asked for by the menu or the application delegate); they run, oldest first, once
// it has. UI thread only; nothing here is locked.
class DeferredActionsQueue
{
public:
    // One deferred action and its data.
    class Action
    {
    public:
        enum ActionType : std::int32_t
        {
            // Data: the address, as std::string.
            Navigate = 0,
        };

        Action(ActionType type, const Poco::Any& data);

        ActionType getType() const { return m_type; }
        Poco::Any& getData() { return m_data; }

    private:
        ActionType m_type;
        Poco::Any m_data;
    };

    // Appends at the back.
    void addAction(Poco::SharedPtr<Action> action);
    // Removes the front action and answers it; an empty queue answers a null pointer.
    Poco::SharedPtr<Action> popAction();
    bool empty() const { return m_actions.empty(); }

private:
    std::deque<Poco::SharedPtr<Action>> m_actions;
};

} // namespace bremmel
