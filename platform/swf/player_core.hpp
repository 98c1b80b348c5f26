#pragma once
// The player's insides: the movie, its display list and timelines, the script machine, frame
// timing, what changed since the last frame, and the back ends.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/swf/avm1/vm.hpp"
#include "platform/swf/avm2/vm.hpp"
#include "platform/swf/display.hpp"
#include "platform/swf/draw_list.hpp"
#include "platform/swf/player.hpp"

namespace platform::swf::detail {

struct PlayerParts {
  PlayerBuilder::Settings settings{};
  Movie movie{};
  std::unique_ptr<RenderBackend> renderer{};
  std::unique_ptr<StorageBackend> storage{};
  std::unique_ptr<NavigatorBackend> navigator{};
  std::unique_ptr<UiBackend> ui{};
  std::unique_ptr<AudioBackend> audio{};
  std::unique_ptr<FsCommandProvider> fs_commands{};
  std::shared_ptr<const avm1::DateClock> date_clock{};
};

class PlayerCore final : public Stage, public avm2::DisplayHost {
 public:
  explicit PlayerCore(PlayerParts parts);
  ~PlayerCore() override;

  void advance(double ms);
  std::chrono::nanoseconds time_til_next_frame() const;
  bool needs_render() const;
  void render();
  ViewportDimensions viewport() const { return viewport_; }
  void set_viewport(ViewportDimensions dimensions);
  void set_background_color(std::optional<Color> color);
  Color background_color() const;
  const Movie& movie_object() const { return parts_.movie; }
  bool is_playing() const { return root_->playing(); }
  uint16_t current_frame() const { return static_cast<uint16_t>(root_->current_frame() + 1); }
  std::optional<std::string> variable(std::string_view path);
  const std::optional<std::string>& last_script_error() const { return last_script_error_; }
  // Where the scripts' trace output goes (nowhere by default); for tests and tools.
  void set_trace_sink(const std::function<void(std::string_view)>& sink);
  // For tests: display objects off the list that scripts still reach.
  size_t detached_objects() const { return detached_.size(); }
  double total_advanced_ms() const { return total_advanced_ms_; }
  uint64_t frames_rendered() const { return frames_rendered_; }
  const std::vector<DrawItem>& items() const { return items_; }
  const View& view() const { return view_; }

  // ---- Stage
  const MovieData& movie() const override { return *parts_.movie.data(); }
  uint64_t next_uid() override { return ++uid_; }
  void queue_actions(DisplayObject& target, const std::vector<uint8_t>& actions) override;
  void queue_init_actions(DisplayObject& target, const InitAction& init) override;
  void set_movie_background(Rgba color) override;
  void retire(std::unique_ptr<DisplayObject> object) override;
  const std::vector<std::unique_ptr<DisplayObject>>& retired() const override { return retired_; }
  void placed(DisplayObject& object) override;
  MemoryBudget& budget() override { return budget_; }
  void limit_reached(Limit limit) override;
  void keep_detached(std::unique_ptr<DisplayObject> object) override;
  std::unique_ptr<DisplayObject> take_detached(DisplayObject& object) override;

  // ---- avm2::DisplayHost
  avm2::Node* make_node(avm2::NodeKind kind, std::string_view class_name) override;
  void release(avm2::Node& node) override;
  avm2::Node& root_node() override { return *root_; }
  double stage_width() const override;
  double stage_height() const override;
  double frame_rate() const override;
  std::string scale_mode() const override;
  std::string stage_align() const override;
  void set_scale_mode(std::string_view mode) override;
  void set_stage_align(std::string_view align) override;
  std::string movie_url() const override { return parts_.movie.url(); }
  std::vector<std::pair<std::string, std::string>> movie_parameters() const override {
    return parts_.movie.parameters();
  }

 private:
  enum class ClipEvent : uint8_t { Load, EnterFrame, Unload };

  double frames_per_second() const;           // the rate played, within bounds
  double frame_due_ms(uint64_t frame) const;  // when frame `frame` after the first is due
  void run_frame();
  void run_timers();
  void run_queue();
  // Queues a clip's handlers of one event: its clip actions for the event, then its handler property.
  void queue_event(DisplayObject& clip, ClipEvent event);
  void queue_unload(DisplayObject& object);
  void refresh();
  void update_view();
  // Flattens a clip's children into items. Every mask list given to an item is counted against
  // `masks_left`, so that many masks over many items cost neither quadratic memory nor quadratic
  // drawing; the nesting limit bounds how deep this goes.
  void collect(DisplayObject& clip, const Matrix& matrix, const ColorTransform& cx,
               const std::vector<MaskShape>& masks, std::vector<DrawItem>& out, size_t& masks_left);
  void add_item(DisplayObject& object, const Matrix& matrix, const ColorTransform& cx, std::vector<MaskShape> masks,
                std::vector<DrawItem>& out);
  PixelRect clip_to_view(const PixelRect& r) const;
  // The shapes of a mask object and its descendants, while `left` lasts; false when it ran out.
  bool mask_shapes(DisplayObject& object, const Matrix& matrix, std::vector<MaskShape>& out, size_t& left);
  // The field's text laid out, after showing its variable's value when it is bound to one.
  // The field's layout to draw it with under `to_stage`.
  std::shared_ptr<const TextLayout> field_layout(DisplayObject& field, const Matrix& to_stage);
  void construct(DisplayObject& clip);

  // ActionScript 3 movies: a frame is enterFrame, the timelines moving on (the classes of what they
  // place constructed, children before their parents), frameConstructed, the frame scripts, the
  // timers that are due, then exitFrame.
  void run_frame_as3();
  void load_abc();  // the DoABC tags of the frames the main timeline has reached
  void construct_placed();
  void run_frame_scripts();

  // Where a script run came from, as the log names it when the run fails: "what" alone ("a timer"),
  // with a number ("init actions of sprite 5"), of a clip ("onEnterFrame of _root.clip"), or both
  // ("frame 3 of _root.clip"). Made for every run; put into words only for a failed one.
  struct Origin {
    std::string_view what;
    const DisplayObject* clip = nullptr;
    int64_t number = -1;
  };
  std::string describe(const Origin& origin) const;
  // Every failed script run comes here: each distinct error is logged once, and runs stopped by a
  // limit are counted towards switching the scripts off.
  void script_failed(const Origin& origin, const std::string& message, avm1::RunLimit limit);
  void note(const std::expected<void, avm1::Error>& result, const Origin& origin);
  void note(const std::expected<void, avm2::Error>& result, const Origin& origin);
  // A frame, a round of timers or a resize starts: the runs that hit a limit in it are counted anew.
  void begin_step();
  // Runs a frame, a round of timers or a resize; memory running out in it switches the scripts off
  // and the movie draws on.
  template <class Work>
  void guarded(Work&& work);
  // From now on no script, timer or event handler of the movie runs; its timeline plays on.
  void switch_off_scripts();
  bool scripts_on() const { return !scripts_off_; }
  // When the next ActionScript 1/2 timer falls due; none while the scripts are off.
  std::optional<double> next_timer_due() const;
  // One ActionScript 3 run, unless the scripts are off.
  template <class Run>
  void run_as3(const Origin& origin, Run&& run);

  // A script to run in this frame: an action list, or else the target's handler property.
  struct Queued {
    DisplayObject* target;
    const std::vector<uint8_t>* actions;
    const char* handler = nullptr;
    bool unload = false;  // runs although the target is removed
    Origin origin{};
  };

  PlayerParts parts_;
  MemoryBudget budget_;
  uint8_t limits_reached_ = 0;  // one bit per Limit already logged
  uint64_t uid_ = 0;
  avm1::Vm vm_;
  // The ActionScript 3 machine, for movies whose FileAttributes say so; their AVM1 actions never run.
  std::unique_ptr<avm2::Vm> vm2_;
  size_t abc_loaded_ = 0;                 // DoABC tags loaded so far
  std::vector<DisplayObject*> as3_placed_;  // placed by the timeline in this frame, to construct
  std::vector<DisplayObject*> as3_removed_;  // taken off the stage by the timeline, to tell
  // Off the list, kept while scripts reach them; let go at the end of the frame once none does.
  std::unordered_map<const DisplayObject*, std::unique_ptr<DisplayObject>> detached_;
  std::vector<std::unique_ptr<DisplayObject>> released_;
  ExecutionList execution_{};
  std::unique_ptr<DisplayObject> root_;
  std::vector<Queued> queue_{};
  // Before the queue: init actions, then the constructors of the clips placed with them.
  struct Early {
    DisplayObject* target;
    const InitAction* init;  // nullptr: construct `target` from its symbol's class
  };
  std::vector<Early> early_{};
  std::unordered_set<const InitAction*> inits_run_{};
  std::vector<std::unique_ptr<DisplayObject>> retired_{};
  ViewportDimensions viewport_{};
  std::optional<Color> host_background_{};
  Color movie_background_{255, 255, 255, 255};
  View view_{};
  bool started_ = false;
  double clock_ms_ = 0;       // the player's own clock: the time it has played
  uint64_t next_frame_ = 1;   // the number of the next frame due, the first frame being 0
  double total_advanced_ms_ = 0;
  uint64_t frames_rendered_ = 0;
  std::vector<DrawItem> items_{};        // the stage as it is now
  std::vector<DrawItem> drawn_items_{};  // the stage as the back end last drew it
  std::vector<PixelRect> damage_{};
  size_t unchanged_ = 0;  // items at the bottom of the stage that look as last drawn
  Backdrop backdrop_{};
  bool full_ = true;
  std::optional<std::string> last_script_error_{};
  // Misbehaving scripts: the errors logged so far, the steps and the runs of this step that hit
  // a limit, and whether the scripts are switched off.
  std::unordered_set<std::string> logged_errors_{};
  std::optional<avm1::RunLimit> step_limit_{};  // the first limit hit in this step
  uint32_t runs_at_limit_in_step_ = 0;
  uint32_t steps_at_limit_ = 0;
  bool scripts_off_ = false;
};

}  // namespace platform::swf::detail
