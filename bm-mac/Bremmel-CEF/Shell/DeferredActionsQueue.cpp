/*
 * Keeps shared actions in arrival order, adding at the back and taking from the front.
 */
#include "bm-mac/Bremmel-CEF/Shell/DeferredActionsQueue.h"

#include <utility>

namespace bremmel
{

DeferredActionsQueue::Action::Action(ActionType type, const Poco::Any& data) : m_type(type), m_data(data) {}

void DeferredActionsQueue::addAction(Poco::SharedPtr<Action> action)
{
    m_actions.push_back(std::move(action));
}

Poco::SharedPtr<DeferredActionsQueue::Action> DeferredActionsQueue::popAction()
{
    if (m_actions.empty())
        return Poco::SharedPtr<Action>();
    // Copied before the pop, which destroys the queue's own reference and could otherwise free the
    // action.
    Poco::SharedPtr<Action> front = m_actions.front();
    m_actions.pop_front();
    return front;
}

} // namespace bremmel
