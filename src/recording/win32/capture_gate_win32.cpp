// Windows: no gate yet; each resumed capture starts whole at its resume.
#include "recording/capture_gate.h"

namespace recording {

std::unique_ptr<CaptureGate> make_capture_gate() { return nullptr; }

}  // namespace recording
