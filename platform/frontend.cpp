// The installed front-end table and the process-wide stop state.
#include "platform/frontend.h"

namespace bix {

namespace {
FrontEnd gFrontEnd;
StopState gStopState = StopState::None;
}  // namespace

void setFrontEnd(const FrontEnd& frontEnd) { gFrontEnd = frontEnd; }

const FrontEnd& frontEnd() { return gFrontEnd; }

StopState stopState() { return gStopState; }

void setStopState(StopState state) { gStopState = state; }

}  // namespace bix
