// The capture rule of the error sink, scope snapshots, loss, the mapping of the implementation's
// errors, and the report after a drain.
#include "kestrine/error_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/error_sink_capture.h"
#include "kestrine/worker_fake/fake_device.h"
#include "kestrine/messages.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using testing::FakeDeviceTest;
using testing::Gate;

using F = GPUErrorFilter;

// Shared shorthand for the sink tests. Both helpers go through the worker, not straight to the
// sink.
class ErrorSinkTest : public FakeDeviceTest {
 protected:
  // Pushes in list order, so the last filter ends on top and is popped first.
  void Push(std::vector<F> filters) {
    for (F filter : filters) worker_->PushErrorScope(filter);
  }
  void Report(GPUError error) { worker_->ReportError(kCurrentScopes, std::move(error)); }
};

// Inline errors against a stack of open scopes: where each lands, and what pops show.
struct CaptureCase {
  const char* name;
  std::vector<F> scopes;                   // bottom first
  std::vector<GPUError> errors;            // reported in order, to the current scopes
  std::vector<std::optional<GPUError>> pops;  // top first
  std::vector<GPUError> uncaptured;
};

// Each case opens its scopes, reports its errors, pops everything and then compares what reached
// the event. The cases share one worker, so each must leave the stack empty for the next.
TEST_F(ErrorSinkTest, CaptureRuleTable) {
  const std::vector<CaptureCase> cases = {
      {"a scope keeps its first error; the second is dropped, not uncaptured",
       {F::kValidation},
       {GPUError::Validation("first"), GPUError::Validation("second")},
       {GPUError::Validation("first")},
       {}},
      {"out of memory passes a validation scope to the event",
       {F::kValidation},
       {GPUError::OutOfMemory()},
       {std::nullopt},
       {GPUError::OutOfMemory()}},
      {"the matching scope below the top takes it; the top pops null",
       {F::kValidation, F::kOutOfMemory},
       {GPUError::Validation("v")},
       {std::nullopt, GPUError::Validation("v")},
       {}},
      {"of two scopes of one filter the inner one takes it",
       {F::kValidation, F::kValidation},
       {GPUError::Validation("v")},
       {GPUError::Validation("v"), std::nullopt},
       {}},
      {"internal errors go to internal scopes only",
       {F::kInternal, F::kValidation},
       {GPUError::Internal(), GPUError::Internal()},
       {std::nullopt, GPUError::Internal()},
       {}},
      {"no scope: every error is uncaptured, in order",
       {},
       {GPUError::Validation("a"), GPUError::Internal(), GPUError::Validation("b")},
       {},
       {GPUError::Validation("a"), GPUError::Internal(), GPUError::Validation("b")}},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case delivered, since script_ collects across the whole test.
    script_ = {};
    Push(c.scopes);
    for (const GPUError& error : c.errors) Report(error);
    for (const std::optional<GPUError>& expected : c.pops) {
      PoppedScope popped = worker_->PopErrorScope();
      EXPECT_EQ(popped.outcome, PoppedScope::Outcome::kPopped);
      // A scope that captured nothing still pops with kPopped; only its error is empty.
      EXPECT_EQ(popped.error, expected);
    }
    // Shows that the case listed a pop for each scope it opened, and that the next case starts
    // with none.
    EXPECT_EQ(worker_->PopErrorScope().outcome, PoppedScope::Outcome::kStackEmpty);
    // Uncaptured errors arrive through tasks, so the comparison below means nothing until these
    // have run.
    RunTasks();
    EXPECT_EQ(script_.uncaptured, c.uncaptured);
  }
}

TEST_F(ErrorSinkTest, SnapshotNamesTheInnermostScopeOfEachFilter) {
  EXPECT_EQ(worker_->TakeScopeSnapshot(), ScopeSnapshot::AllAbsent());
  Push({F::kValidation, F::kOutOfMemory, F::kValidation});
  ScopeSnapshot expected;
  // The three pushes get ids 0, 1 and 2. Validation names 2, since the inner scope replaces scope
  // 0; out-of-memory names 1, and internal has no scope.
  expected.scope_ids = {uint64_t{2}, uint64_t{1}, std::nullopt};
  EXPECT_EQ(worker_->TakeScopeSnapshot(), expected);

  // Ids are never reused: a scope pushed after a pop gets a new one.
  worker_->PopErrorScope();
  worker_->PushErrorScope(F::kInternal);
  // The pop removed scope 2, so validation falls back to the outer scope 0. The internal scope
  // gets 3, because the id counter does not step back on a pop.
  expected.scope_ids = {uint64_t{0}, uint64_t{1}, uint64_t{3}};
  EXPECT_EQ(worker_->TakeScopeSnapshot(), expected);
}

TEST_F(ErrorSinkTest, ASnapshotWhoseScopeWasPoppedFindsNoScope) {
  Push({F::kValidation});
  ScopeSnapshot posted_inside = worker_->TakeScopeSnapshot();
  worker_->PopErrorScope();
  // Same filter as the popped scope but a new id, 1, while the snapshot still names 0. A match by
  // filter alone would wrongly capture the error here.
  Push({F::kValidation});
  worker_->ReportError(posted_inside, GPUError::Validation("stale scope"));
  // An absent entry finds no scope either, whatever is open now.
  worker_->ReportError(ScopeSnapshot::AllAbsent(), GPUError::Validation("no scope"));
  // The open validation scope took neither error, though both were of its filter.
  EXPECT_EQ(worker_->PopErrorScope().error, std::nullopt);
  RunTasks();
  EXPECT_EQ(UncapturedMessages(), (std::vector<std::string>{"stale scope", "no scope"}));
}

// A pop on an empty stack changes nothing: it can be repeated, and a later push and pop work as
// usual.
TEST_F(ErrorSinkTest, EmptyPopLeavesTheStackEmpty) {
  EXPECT_EQ(worker_->PopErrorScope().outcome, PoppedScope::Outcome::kStackEmpty);
  EXPECT_EQ(worker_->PopErrorScope().outcome, PoppedScope::Outcome::kStackEmpty);
  worker_->PushErrorScope(F::kValidation);
  EXPECT_EQ(worker_->PopErrorScope().outcome, PoppedScope::Outcome::kPopped);
}

TEST_F(ErrorSinkTest, LossResolvesOnceAndDropsEverythingAfter) {
  Push({F::kValidation});
  Report(GPUError::Lost(LostReason::kUnknown));
  // The second loss has a different reason, so the check on script_.lost shows which of the two
  // was delivered.
  Report(GPUError::Lost(LostReason::kDestroyed));
  // A validation scope is open and would match, but Report returns on the lost flag before any
  // routing.
  Report(GPUError::Validation("after"));
  worker_->PushErrorScope(F::kOutOfMemory);  // still pushes
  EXPECT_TRUE(worker_->lost());
  RunTasks();
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kUnknown});
  EXPECT_TRUE(script_.uncaptured.empty());
  // Two scopes are still open at this point. The pop answers by the loss and leaves them in place.
  EXPECT_EQ(worker_->PopErrorScope().outcome, PoppedScope::Outcome::kDeviceLost);
}

TEST_F(ErrorSinkTest, DeliveryHappensInTasksNotInsideTheReport) {
  Report(GPUError::Validation("later"));
  // Reported after the validation error on purpose: the loss stops later reports but does not
  // cancel a dispatch already queued.
  Report(GPUError::Lost(LostReason::kDestroyed));
  // Both lists must still be empty, because Report only queues tasks and has not called into
  // script.
  EXPECT_TRUE(script_.uncaptured.empty());
  EXPECT_TRUE(script_.lost.empty());
  RunTasks();
  EXPECT_EQ(UncapturedMessages(), std::vector<std::string>{"later"});
  EXPECT_EQ(script_.lost, std::vector<LostReason>{LostReason::kDestroyed});
}

// Checks the exact strings script sees, including that out of memory and internal errors ignore
// any text from the implementation.
TEST(GPUErrorTest, ScriptClassesAndMessages) {
  EXPECT_EQ(ScriptClassName(GPUError::Validation("bad")), "GPUValidationError");
  EXPECT_EQ(ScriptMessage(GPUError::Validation("bad")), "bad");
  EXPECT_EQ(ScriptClassName(GPUError::OutOfMemory()), "GPUOutOfMemoryError");
  EXPECT_EQ(ScriptMessage(GPUError::OutOfMemory()), "not enough memory left");
  EXPECT_EQ(ScriptClassName(GPUError::Internal()), "GPUInternalError");
  EXPECT_EQ(ScriptMessage(GPUError::Internal()), "");
  EXPECT_EQ(GPUError::Lost(LostReason::kUnknown).filter(), std::nullopt);
  EXPECT_EQ(LostReasonText(LostReason::kUnknown), "unknown");
  EXPECT_EQ(LostReasonText(LostReason::kDestroyed), "destroyed");
}

TEST(GPUErrorTest, ErrorFilterNames) {
  EXPECT_EQ(ParseErrorFilter("validation"), GPUErrorFilter::kValidation);
  EXPECT_EQ(ParseErrorFilter("out-of-memory"), GPUErrorFilter::kOutOfMemory);
  EXPECT_EQ(ParseErrorFilter("internal"), GPUErrorFilter::kInternal);
  // The comparison is exact, so a different letter case is not accepted.
  EXPECT_EQ(ParseErrorFilter("Validation"), std::nullopt);
  EXPECT_EQ(ParseErrorFilter(""), std::nullopt);
}

// One row per pair of rule and implementation type, with the error that must result.
struct MappingCase {
  ErrorRule rule;
  WGPUErrorType type;
  GPUError expected;
};

TEST(ErrorMappingTest, EachRuleMapsTheImplementationsTypes) {
  // Every row uses the same input text, so one expected validation value serves them all.
  const GPUError v = GPUError::Validation("text");
  const GPUError oom = GPUError::OutOfMemory();
  const GPUError internal = GPUError::Internal();
  // The rows to compare are those with an Internal type: kDevice and kValidation give Validation,
  // while kDeviceInternal and kByType keep Internal. For an Unknown type, kDevice gives Validation
  // and kByType gives Internal.
  const MappingCase cases[] = {
      {ErrorRule::kDevice, WGPUErrorType_Validation, v},
      {ErrorRule::kDevice, WGPUErrorType_OutOfMemory, oom},
      {ErrorRule::kDevice, WGPUErrorType_Internal, v},
      {ErrorRule::kDevice, WGPUErrorType_Unknown, v},
      {ErrorRule::kDeviceInternal, WGPUErrorType_Validation, v},
      {ErrorRule::kDeviceInternal, WGPUErrorType_OutOfMemory, oom},
      {ErrorRule::kDeviceInternal, WGPUErrorType_Internal, internal},
      {ErrorRule::kByType, WGPUErrorType_Validation, v},
      {ErrorRule::kByType, WGPUErrorType_OutOfMemory, oom},
      {ErrorRule::kByType, WGPUErrorType_Internal, internal},
      {ErrorRule::kByType, WGPUErrorType_Unknown, internal},
      {ErrorRule::kValidation, WGPUErrorType_OutOfMemory, v},
      {ErrorRule::kValidation, WGPUErrorType_Internal, v},
  };
  for (const MappingCase& c : cases) {
    // The trace shows only the numeric type, which recurs under several rules, so the expected
    // value is needed to tell which row failed.
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(MapImplError(c.rule, ImplError{c.type, "text"}), c.expected);
  }
  // One operation for each of the four rules, as a sample of the table that RuleOf reads.
  EXPECT_EQ(RuleOf(InlineOp::kGetBindGroupLayout), ErrorRule::kValidation);
  EXPECT_EQ(RuleOf(InlineOp::kCreateShaderModule), ErrorRule::kDeviceInternal);
  EXPECT_EQ(RuleOf(InlineOp::kBeginPass), ErrorRule::kByType);
  EXPECT_EQ(RuleOf(InlineOp::kCreateBuffer), ErrorRule::kDevice);
}

class ReportInlineTest : public FakeDeviceTest {};

TEST_F(ReportInlineTest, NoErrorNeverWaitsEvenWhileJobsRun) {
  Gate gate;
  // The timer also keeps a wrongful wait from hanging the test: the gate would open after five
  // seconds and the check on is_open would fail.
  gate.OpenAfter(5s);  // only a wrongful wait would need it
  worker_->Post({gate.Job(), {}});
  ReportInline(*worker_, InlineOp::kCreateBuffer, std::nullopt);
  EXPECT_FALSE(gate.is_open());
  // The job is still held at the gate, so the call above really ran while the device thread was
  // busy.
  EXPECT_FALSE(worker_->IsIdle());
  // Lets the job end now instead of after the full delay.
  gate.Open();
}

TEST_F(ReportInlineTest, AnErrorGoesToTheScopesOpenNowByTheOperationsRule) {
  worker_->PushErrorScope(F::kInternal);
  // The pipeline rule keeps the Internal type, so the open internal scope captures this error.
  ReportInline(*worker_, InlineOp::kCreateRenderPipeline,
               ImplError{WGPUErrorType_Internal, "codegen failed"});
  // The same type under the buffer rule becomes Validation. No validation scope is open, so it
  // passes the internal scope and goes to the event.
  ReportInline(*worker_, InlineOp::kCreateBuffer, ImplError{WGPUErrorType_Internal, "as D"});
  // The internal scope holds the pipeline's error alone, without its text, since an Internal error
  // drops the message.
  EXPECT_EQ(worker_->PopErrorScope().error, GPUError::Internal());
  RunTasks();
  EXPECT_EQ(UncapturedMessages(), std::vector<std::string>{"as D"});
}

TEST(AsyncPipelineErrorTest, AFailureBecomesAValidationPipelineError) {
  EXPECT_EQ(AsyncPipelineError(std::nullopt), std::nullopt);
  std::optional<PipelineError> error =
      AsyncPipelineError(ImplError{WGPUErrorType_Validation, "bad stage"});
  // Stops the test here on failure, because the lines below dereference the optional.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "bad stage");
  EXPECT_EQ(PipelineErrorReasonText(error->reason), "validation");
  EXPECT_EQ(AsyncPipelineError(ImplError{WGPUErrorType_Validation, ""})->message,
            "validation error");
}

}  // namespace
}  // namespace kestrine
