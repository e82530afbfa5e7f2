#include "vantro/common/form.hpp"

#include <utility>

namespace vantro::common {

Form Form::single_select(std::string title, std::string key, std::vector<Choice> options) {
  Form form;
  form.title = std::move(title);
  form.fields.push_back(FormField{.key = std::move(key),
                                  .label = {},
                                  .help = std::nullopt,
                                  .required = true,
                                  .control = Control::Select{.options = std::move(options)}});
  return form;
}

}  // namespace vantro::common
