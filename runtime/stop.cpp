#include "runtime/stop.hpp"

#include <utility>

namespace dk::runtime {

namespace {
thread_local StopToken current_task_token;
}

StopToken this_task::stop_token() noexcept { return current_task_token; }
bool this_task::stop_requested() noexcept { return current_task_token.stop_requested(); }

detail::CurrentTaskScope::CurrentTaskScope(StopToken token) noexcept
    : previous_(std::exchange(current_task_token, std::move(token))) {}

detail::CurrentTaskScope::~CurrentTaskScope() { current_task_token = std::move(previous_); }

}  // namespace dk::runtime
