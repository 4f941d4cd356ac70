#pragma once

#include <Calverin/Controllers/Controller.h>

#include <cstdint>
#include <memory>

namespace Calverin {

class FrameController;

// One field modifier of a frame as clients see it: where the field lies, how long it
// is, its range, step and the value of the next frame. A child of its frame, whose
// template applies it to every frame sent. Creation and setters are refused while the
// stream runs (Stream::ConfigAttemptedDuringRun); getters and destruction are not.
class FieldModifierController : public Controller<FieldModifierController> {
 public:
  static FieldModifierController& CreateIncremental(FrameController& parent);
  static FieldModifierController& CreateRandom(FrameController& parent);

  // Use the Create functions; public for the parent's createChild.
  FieldModifierController(FrameController& parent, bool random);
  ~FieldModifierController() override;

  void setOffset(int offset);
  int getOffset() const;
  void setLength(int length);
  int getLength() const;
  // A value below the new minimum becomes the minimum.
  void setMinimumValue(long value);
  long getMinimumValue() const;
  // A value above the new maximum becomes the minimum.
  void setMaximumValue(long value);
  long getMaximumValue() const;
  // ConfigError outside [minimum, maximum].
  void setInitialValue(long value);
  // The value of the next frame: it moves on while the stream sends.
  long getInitialValue() const;
  void setStep(long step);
  long getStep() const;

  // Detaches the modifier from the template; allowed while the stream runs.
  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
