#pragma once
// The display list: every placed character is a display object; sprites and the main
// timeline carry their own timeline and children, and are the clips that scripts see.
//
// Depths: the timeline places at depths 1..65535; scripts number depths from -16384 (the
// timeline's 0) and make their own clips from 0 up, so a child's depth here is the script depth
// plus 16384.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/swf/avm1/clip.hpp"
#include "platform/swf/avm2/node.hpp"
#include "platform/swf/budget.hpp"
#include "platform/swf/drawing.hpp"
#include "platform/swf/movie_data.hpp"
#include "platform/swf/text_field.hpp"

namespace platform::swf::detail {

class Stage;
class ExecutionList;
class DisplayObject;

// A clip's children by depth, with indexes by name kept in step with every placement, removal,
// rename and depth change, so that finding a child by name costs a hash look-up however many
// children there are. Where several children share a name, the one lowest in depth is found.
class ChildList {
 public:
  using Map = std::map<int32_t, std::unique_ptr<DisplayObject>>;

  // `case_sensitive`: the rule ActionScript 1 and 2 names follow (from SWF 7 on); ActionScript 3
  // names are always exact.
  explicit ChildList(bool case_sensitive) : case_sensitive_(case_sensitive) {}
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;
  ~ChildList();

  const Map& map() const { return map_; }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  DisplayObject* at(int32_t depth) const;

  // Puts `child` at its depth, which must be free.
  void put(std::unique_ptr<DisplayObject> child);
  // Takes the child at `depth` off the list; null when there is none.
  std::unique_ptr<DisplayObject> take(int32_t depth);
  // Takes every child, bottom first.
  std::vector<std::unique_ptr<DisplayObject>> take_all();
  // Gives `child`, which is on this list, a new name.
  void rename(DisplayObject& child, std::string name);

  // The child lowest in depth that scripts reach by this name (a clip, text field or button),
  // under the ActionScript 1 and 2 case rule.
  DisplayObject* first_scriptable(std::string_view name) const;
  // The child lowest in depth with exactly this name, whatever it is.
  DisplayObject* first_exact(std::string_view name) const;

 private:
  using Index = std::unordered_map<std::string, std::map<int32_t, DisplayObject*>>;
  std::string script_key(std::string_view name) const;
  void index(DisplayObject& child);
  void unindex(DisplayObject& child);
  static DisplayObject* first(const Index& index, const std::string& key);

  bool case_sensitive_;
  Map map_;
  Index exact_;   // every child, by its exact name
  Index script_;  // clips, text fields and buttons, by name under the case rule
};

// Script pixels as twips, within what an int32_t holds.
int32_t twips(double pixels);

class DisplayObject final : public avm1::Clip, public avm2::Node {
 public:
  // Makes an object to stand at `depth` of `parent`, counted in the stage's memory budget. Every
  // object below the root is made here, by the timeline or by scripts. Null (and a warning
  // logged once) when `parent` is at the nesting limit or the budget is spent: whatever would
  // have placed it does nothing, and the movie goes on.
  static std::unique_ptr<DisplayObject> create(Stage& stage, DisplayObject& parent, uint16_t character_id,
                                               const Character* character, int32_t depth);

  // The root of a stage (not counted); other objects are made by `create`.
  DisplayObject(Stage& stage, DisplayObject* parent, uint16_t character_id, const Character* character,
                int32_t depth);
  // Takes the subtree down one object at a time, so that a deep tree does not deepen the stack.
  ~DisplayObject() override;

  // ---- avm1::Clip
  avm1::Clip* parent() override { return parent_; }
  avm1::Clip* child_by_name(std::string_view name) override;
  std::string name() const override { return name_; }
  avm1::ObjectRoot& variables() override { return variables_; }
  avm1::Value get_property(avm1::Property p) override;
  void set_property(avm1::Property p, const avm1::Value& v) override;
  void play() override { playing_ = true; }
  void stop() override { playing_ = false; }
  void goto_frame(uint32_t frame_index, bool and_play) override;
  bool goto_label(std::string_view label, bool and_play) override;
  void next_frame() override;
  void previous_frame() override;
  avm1::TextField* text_field() override { return field_.get(); }
  bool is_button() const override { return character_ != nullptr && std::holds_alternative<Button>(*character_); }
  avm1::Clip* create_text_field(std::string_view name, int32_t depth, double x, double y, double width,
                                double height) override;
  avm1::Clip* create_empty_child(std::string_view name, int32_t depth) override;
  avm1::Clip* attach_child(std::string_view symbol, std::string_view name, int32_t depth) override;
  avm1::Clip* duplicate(std::string_view name, int32_t depth) override;
  std::string symbol_name() const override;
  bool remove() override;
  int32_t script_depth() const override { return depth_ - avm1::timeline_depth_offset; }
  int32_t next_highest_depth() const override;
  bool swap_depth(int32_t depth) override;
  bool swap_with(avm1::Clip& sibling) override;
  avm1::ClipMatrix to_root() override;
  std::optional<avm1::ClipRect> bounds() override;
  bool covers(avm1::ClipPoint root_point) override;
  avm1::ClipColor color() override;
  void set_color(const avm1::ClipColor& color) override;
  void draw(const avm1::DrawCommand& command) override;

  // ---- avm2::Node (display_as3.cpp). ActionScript 3 children stand bottom first in depth order;
  // one put among them takes the depth above the one below it, moving those above up when needed.
  avm1::Clip& clip() override { return *this; }
  avm2::NodeKind node_kind() const override;
  std::string class_name() const override;
  avm2::Node* node_parent() override { return parent_; }
  bool on_stage() override;
  std::size_t child_count() override { return children_.size(); }
  avm2::Node* child_at(std::size_t index) override;
  avm2::Node* child_named(std::string_view name) override;
  void for_each_child(const std::function<void(avm2::Node&)>& fn) override;
  bool add_child_at(avm2::Node& child, std::size_t index) override;
  bool remove_child(avm2::Node& child) override;
  void set_field_size(std::optional<double> width, std::optional<double> height) override;
  // A display object that an ActionScript 3 script makes, off the list: an empty sprite, a shape, a
  // text field, or a clip of `symbol`, showing its first frame. Null past the movie's limits.
  static std::unique_ptr<DisplayObject> make_for_script(Stage& stage, DisplayObject& root, avm2::NodeKind kind,
                                                        std::optional<uint16_t> symbol);
  // Off the list, kept for the scripts that reach it (no parent, not the root).
  bool detached() const { return detached_; }

  // ---- The player's side
  uint64_t uid() const { return uid_; }
  int32_t depth() const { return depth_; }
  uint16_t character_id() const { return character_id_; }
  const Character* character() const { return character_; }
  const Timeline* timeline() const { return timeline_; }
  DisplayObject* parent_object() const { return parent_; }
  uint32_t nesting() const { return nesting_; }  // 0 for the root, 1 for its children, ...
  FieldState* field() const { return field_.get(); }  // for text fields
  const std::map<int32_t, std::unique_ptr<DisplayObject>>& children() const { return children_.map(); }
  // What scripts drew into the clip with the drawing API, shown below its children; null when
  // they drew nothing.
  const Drawing* drawing() const { return drawing_.get(); }
  Drawing* drawing() { return drawing_.get(); }

  const Matrix& matrix() const { return matrix_; }
  void set_matrix(const Matrix& m);
  const ColorTransform& color_transform() const { return color_transform_; }
  void set_color_transform(const ColorTransform& cx) { color_transform_ = cx; }
  bool visible() const { return visible_; }
  void set_visible(bool v) { visible_ = v; }
  std::optional<uint16_t> clip_depth() const { return clip_depth_; }
  void set_clip_depth(std::optional<uint16_t> d) { clip_depth_ = d; }
  // Renames the object, keeping its parent's index by name in step.
  void set_name(std::string name);
  // Clips, text fields and buttons: what scripts reach by name.
  bool scriptable() const { return timeline_ != nullptr || field_ || is_button(); }
  void set_ratio(uint16_t ratio) { ratio_ = ratio; }
  uint16_t ratio() const { return ratio_; }
  // A morph shape's look at the current ratio, made when first asked for at that ratio; null for
  // other characters.
  std::shared_ptr<const Shape> morph_shape();
  const std::vector<Filter>& filters() const { return filters_; }
  void set_filters(std::vector<Filter> filters) { filters_ = std::move(filters); }
  void set_clip_actions(std::vector<ClipAction> actions) { clip_actions_ = std::move(actions); }
  const std::vector<ClipAction>& clip_actions() const { return clip_actions_; }
  bool script_transformed() const { return script_transformed_; }
  bool playing() const { return playing_; }
  int32_t current_frame() const { return current_; }  // 0-based; -1 before the first

  void set_timeline(const Timeline* timeline) { timeline_ = timeline; }
  // Moves this clip's own timeline on by one frame when playing (the first call shows frame 0);
  // its children move on in their own turn.
  void advance_frame();
  // Shows frame 0 of a newly placed sprite.
  void enter_first_frame();
  // Off the display list: a removed object, or one inside it. Scripts queued for it no longer run,
  // apart from its unload events.
  bool removed() const { return removed_; }
  void mark_removed();
  // A removed clip with unload handlers is still reached by name until the frame ends, as players
  // keep it: its handlers address it as `this`.
  bool lingering() const { return lingering_; }
  // The frame whose ActionScript 3 frame script last ran (0-based), -1 before any.
  int32_t frame_script_ran() const { return frame_script_ran_; }
  void set_frame_script_ran(int32_t frame) { frame_script_ran_ = frame; }
  void set_lingering(bool lingering) { lingering_ = lingering; }

 private:
  void apply_frame(uint32_t frame, bool run_actions);
  void goto_index(uint32_t frame, bool and_play);
  // Places, replaces or moves a child; the new object when one was made (on the stage, its first
  // frame still to be shown), otherwise null.
  DisplayObject* place(const PlaceObject& place);
  // Places a button's characters of its up state as its children.
  void show_button_state();
  void remove_at(int32_t depth);
  // Starts a child new on the display list: the stage learns of it (and queues its load events)
  // and it shows its first frame. Every new child, placed by the timeline or made by a script,
  // starts here.
  void start_child(DisplayObject& child);
  // Puts a new child at its depth in place of what stood there, then starts it.
  DisplayObject* add_child(std::unique_ptr<DisplayObject> child);
  // A new child for scripts at a script depth; null when the depth or the movie's limits refuse it.
  std::unique_ptr<DisplayObject> make_script_child(uint16_t character_id, const Character* character,
                                                   std::string_view name, int32_t script_depth);
  void move_to_depth(int32_t depth);  // within the parent, swapping with what stands there
  Matrix to_root_twips() const;
  // Where _x and _y stand from the object's origin, in the parent's twips.
  struct Offset {
    double x = 0, y = 0;
  };
  Offset script_origin();
  std::optional<Rectangle> content_bounds() const;
  void update_cached_transform();
  void apply_cached_transform();
  Rectangle local_bounds() const;

  Stage& stage_;
  DisplayObject* parent_;
  uint64_t uid_;
  uint16_t character_id_;
  const Character* character_;
  int32_t depth_;
  uint32_t nesting_ = 0;
  size_t counted_ = 0;  // bytes this object holds of the stage's budget
  const Timeline* timeline_ = nullptr;
  Matrix matrix_{};
  double x_scale_ = 1, y_scale_ = 1, rotation_ = 0;  // kept so that scripts read back what they set
  ColorTransform color_transform_{};
  bool visible_ = true;
  std::optional<uint16_t> clip_depth_{};
  uint16_t ratio_ = 0;
  std::shared_ptr<const Shape> morph_{};
  uint16_t morph_ratio_ = 0;
  std::vector<Filter> filters_{};
  std::string name_{};
  std::vector<ClipAction> clip_actions_{};
  bool script_transformed_ = false;
  bool playing_ = true;
  int32_t current_ = -1;
  ChildList children_;
  std::unique_ptr<Drawing> drawing_{};
  avm1::ObjectRoot variables_{};
  std::unique_ptr<FieldState> field_{};
  std::unique_ptr<Character> own_character_{};  // what a script made this object from
  bool removed_ = false;
  bool lingering_ = false;
  bool detached_ = false;
  int32_t frame_script_ran_ = -1;
  std::optional<avm2::NodeKind> script_kind_{};  // what a script made this object as
  ExecutionList* execution_list_ = nullptr;
  DisplayObject* execution_prev_ = nullptr;
  DisplayObject* execution_next_ = nullptr;

  friend class Stage;
  friend class ExecutionList;
  friend class ChildList;
};

// The clips whose frames run, in the order a player runs them: the newest first, the main timeline
// (the first made) last. A clip leaves the list when it is destroyed.
class ExecutionList {
 public:
  ExecutionList() = default;
  ExecutionList(const ExecutionList&) = delete;
  ExecutionList& operator=(const ExecutionList&) = delete;
  ~ExecutionList();

  void add(DisplayObject& clip);  // at the front; a clip already listed stays where it is
  void remove(DisplayObject& clip);
  DisplayObject* first() const { return first_; }
  static DisplayObject* next(const DisplayObject& clip) { return clip.execution_next_; }

 private:
  DisplayObject* first_ = nullptr;
};

// What the display list asks of the player: scripts to queue, ids, the clock's version rules.
class Stage {
 public:
  virtual ~Stage() = default;
  virtual const MovieData& movie() const = 0;
  virtual uint64_t next_uid() = 0;
  virtual void queue_actions(DisplayObject& target, const std::vector<uint8_t>& actions) = 0;
  // Init actions run once each, before every other script queued with them.
  virtual void queue_init_actions(DisplayObject& target, const InitAction& init) = 0;
  virtual void set_movie_background(Rgba color) = 0;
  // Takes an object off the display list (already out of its parent's children): marks it and its
  // descendants removed, queues their unload events and keeps them alive until the end of the frame,
  // as scripts may still hold them.
  virtual void retire(std::unique_ptr<DisplayObject> object) = 0;
  // The objects removed in this frame; the lingering ones are still reached by name.
  virtual const std::vector<std::unique_ptr<DisplayObject>>& retired() const = 0;
  // A new object is on the display list: the player lists it for its frames and queues its load
  // events. Code that adds objects to the display list calls this once it has put the object in its
  // parent's children, before the object shows its first frame; removing one goes through retire.
  // Every clip made from a library symbol comes through here, whether the timeline placed it or a
  // script made it: a class registered for the symbol's linkage name (Object.registerClass) is
  // given to it here.
  virtual void placed(DisplayObject& object) = 0;
  // What the movie may still grow into while it plays.
  virtual MemoryBudget& budget() = 0;
  // ActionScript 3 display objects that a script took off the list or made: kept here while scripts
  // reach them, and taken back when a script puts them on the list.
  virtual void keep_detached(std::unique_ptr<DisplayObject> object) = 0;
  virtual std::unique_ptr<DisplayObject> take_detached(DisplayObject& object) = 0;
  // Logs that the movie met `limit` (once per player for each limit); the movie goes on.
  virtual void limit_reached(Limit limit) = 0;
};

}  // namespace platform::swf::detail
