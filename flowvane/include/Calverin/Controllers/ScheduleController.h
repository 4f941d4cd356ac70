#pragma once

#include <Calverin/Controllers/AbstractScheduleController.h>
#include <Calverin/Controllers/Controller.h>

#include <memory>

namespace Calverin {

// Joins the schedule class S to the controller tree and forwards its prepare and run
// steps to the controller that made it (its owner T provides prepareSchedule(External, S&)
// and executeSchedule(Internal, S&)). Finalising a schedule does not stop it.
template <typename S>
class ScheduleController : public Controller<S>, public AbstractScheduleController {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual void prepare(S& schedule) = 0;
    virtual void run(Stack::Internal internal, S& schedule) = 0;
  };

  template <typename T>
  class Impl : public ImplBase {
   public:
    explicit Impl(T& owner) : mOwner(owner) {}
    void prepare(S& schedule) override { mOwner.prepareSchedule(Stack::External(), schedule); }
    void run(Stack::Internal internal, S& schedule) override { mOwner.executeSchedule(internal, schedule); }

   private:
    T& mOwner;
  };

  template <typename T>
  explicit ScheduleController(T& owner) : Controller<S>(owner), mImpl(std::make_shared<Impl<T>>(owner)) {}

  void do_prepare(AbstractScheduleController& schedule) override { mImpl->prepare(dynamic_cast<S&>(schedule)); }
  void do_run(Stack::Internal internal, AbstractScheduleController& schedule) override {
    mImpl->run(internal, dynamic_cast<S&>(schedule));
  }

 private:
  std::shared_ptr<ImplBase> mImpl;
};

}  // namespace Calverin
