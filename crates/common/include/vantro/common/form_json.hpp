#pragma once
// JSON forms of forms and answers. Absent optional keys and empty or false flagged keys are left out;
// `Control` is tagged by "control", `FieldValue` is {"kind", "value"}, and answers are written in key
// order.

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/common/form.hpp"
#include "vantro/common/form_value.hpp"

namespace vantro::common {

constexpr auto describe(codec::tag_t<Choice>) {
  using namespace codec;
  return record<Choice>("Choice", required("value", &Choice::value), required("label", &Choice::label),
                        omissible("description", &Choice::description));
}

namespace control {

constexpr auto describe(codec::tag_t<Input>) {
  using namespace codec;
  return record<Input>("Input", omissible("default", &Input::default_value),
                       omissible("placeholder", &Input::placeholder),
                       omissible("max_len", &Input::max_len).width_name("usize"));
}
constexpr auto describe(codec::tag_t<Textarea>) {
  using namespace codec;
  return record<Textarea>("Textarea", omissible("default", &Textarea::default_value),
                          omissible("placeholder", &Textarea::placeholder), omissible("rows", &Textarea::rows),
                          omissible("max_len", &Textarea::max_len).width_name("usize"));
}
constexpr auto describe(codec::tag_t<Select>) {
  using namespace codec;
  return record<Select>("Select", required("options", &Select::options), omissible("default", &Select::default_value),
                        omissible("free_text", &Select::free_text));
}
constexpr auto describe(codec::tag_t<MultiSelect>) {
  using namespace codec;
  return record<MultiSelect>(
      "MultiSelect", required("options", &MultiSelect::options), omissible("defaults", &MultiSelect::defaults),
      omissible("min", &MultiSelect::min).width_name("usize"), omissible("max", &MultiSelect::max).width_name("usize"));
}
constexpr auto describe(codec::tag_t<Confirm>) {
  return codec::record<Confirm>("Confirm", codec::omissible("default", &Confirm::default_value));
}
constexpr auto describe(codec::tag_t<Number>) {
  using namespace codec;
  return record<Number>("Number", omissible("default", &Number::default_value), omissible("min", &Number::min),
                        omissible("max", &Number::max), defaulted("integer", &Number::integer));
}
constexpr auto describe(codec::tag_t<Path>) {
  using namespace codec;
  return record<Path>("Path", omissible("default", &Path::default_value), defaulted("directory", &Path::directory),
                      defaulted("must_exist", &Path::must_exist));
}

}  // namespace control

constexpr auto describe(codec::tag_t<Control>) {
  using namespace codec;
  using namespace control;
  return internally_tagged<Control>("Control", "control", variant<Input>("input"), variant<Textarea>("textarea"),
                                    variant<Select>("select"), variant<MultiSelect>("multi_select"),
                                    variant<Confirm>("confirm"), variant<Number>("number"), variant<Path>("path"));
}

constexpr auto describe(codec::tag_t<FormField>) {
  using namespace codec;
  return record<FormField>("FormField", required("key", &FormField::key), required("label", &FormField::label),
                           omissible("help", &FormField::help), defaulted("required", &FormField::required),
                           required("control", &FormField::control));
}

constexpr auto describe(codec::tag_t<Form>) {
  using namespace codec;
  return record<Form>("Form", required("title", &Form::title), omissible("message", &Form::message),
                      required("fields", &Form::fields), omissible("submit_label", &Form::submit_label),
                      omissible("cancel_label", &Form::cancel_label));
}

constexpr auto describe(codec::tag_t<FieldValue>) {
  using namespace codec;
  namespace v = field_value;
  return adjacently_tagged<FieldValue>("FieldValue", "kind", "value", newtype("text", &v::Text::value),
                                       newtype("number", &v::Number::value), newtype("bool", &v::Bool::value),
                                       newtype("choice", &v::Choice::value), newtype("choices", &v::Choices::values));
}

constexpr auto describe(codec::tag_t<FormAnswer>) {
  return codec::record<FormAnswer>("FormAnswer", codec::required("values", &FormAnswer::values));
}

}  // namespace vantro::common

VANTRO_CODEC_DECLARE(vantro::common::Choice);
VANTRO_CODEC_DECLARE(vantro::common::Control);
VANTRO_CODEC_DECLARE(vantro::common::FormField);
VANTRO_CODEC_DECLARE(vantro::common::Form);
VANTRO_CODEC_DECLARE(vantro::common::FieldValue);
VANTRO_CODEC_DECLARE(vantro::common::FormAnswer);
