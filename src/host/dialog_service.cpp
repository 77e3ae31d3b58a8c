/*
 * Provides the dialog plugin: three commands that open GTK file-open, file-save and message
 * dialogs over the application's window, plus a page script that routes window.alert and
 * window.confirm through the message command. Each command reads its arguments through
 * with_framework_args, builds a modal dialog, hands the call's responder to on_response and shows
 * the dialog without waiting. The call is answered later, when the user responds; on_response
 * resolves it with JSON and then destroys the dialog.
 */
#include "dialog_service.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "framework_args.hpp"
#include "json/write.hpp"

namespace velkaro::host {

namespace {

// alert does not wait and only logs a failure; confirm resolves true only for a "Yes" answer.
// Without the bridge object the script changes nothing.
constexpr std::string_view kPageScript = R"js((() => {
  const bridge = window.__VELKARO__;
  if (!bridge) return;
  const say = (message, extra) =>
    bridge.invoke("plugin:dialog|message", { message: String(message ?? ""), ...extra });
  window.alert = (message) => {
    say(message).catch((error) => console.error("alert failed:", error));
  };
  window.confirm = (message) => say(message, { buttons: "YesNo" }).then((answer) => answer === "Yes");
})();
)js";

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileOptions {
  std::optional<std::string> title;
  std::vector<Filter> filters;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
};

// An absent key gives nullopt; a value that fails to read gives its error prefixed with the key,
// as in "`title`: ...".
json::Read<std::optional<std::string>> optional_text(const json::Value& options, const char* key) {
  const auto found = options.find(key);
  if (found == options.end()) return std::nullopt;
  auto read = json::read_optional_string(*found);
  if (!read) return std::unexpected(fmt::format("`{}`: {}", key, read.error()));
  return read;
}

// Absent and null both read as false.
json::Read<bool> flag(const json::Value& options, const char* key) {
  const auto found = options.find(key);
  if (found == options.end() || found->is_null()) return false;
  auto read = json::read_bool(*found);
  if (!read) return std::unexpected(fmt::format("`{}`: {}", key, read.error()));
  return read;
}

// Absent or null gives no filters; otherwise each entry needs a string name and an array of
// extensions, and every extension must be a string, or the whole options object fails.
json::Read<std::vector<Filter>> filters(const json::Value& options) {
  const auto found = options.find("filters");
  if (found == options.end() || found->is_null()) return std::vector<Filter>{};
  if (!found->is_array())
    return std::unexpected("`filters`: " + json::invalid_type(json::describe(*found), "a sequence"));
  std::vector<Filter> read;
  for (const auto& entry : *found) {
    const auto name = entry.is_object() ? entry.find("name") : entry.end();
    const auto list = entry.is_object() ? entry.find("extensions") : entry.end();
    if (name == entry.end() || !name->is_string() || list == entry.end() || !list->is_array())
      return std::unexpected(std::string("`filters`: each filter needs a name and a list of extensions"));
    Filter filter{name->get<std::string>(), {}};
    for (const auto& extension : *list) {
      auto text = json::read_string(extension);
      if (!text) return std::unexpected("`filters`: " + text.error());
      filter.extensions.push_back(std::move(*text));
    }
    read.push_back(std::move(filter));
  }
  return read;
}

// The fields are checked in this order, so with both a bad title and bad filters only the title's
// error is reported.
json::Read<FileOptions> read_file_options(const json::Value& options) {
  if (!options.is_object()) return std::unexpected(json::invalid_type(json::describe(options), "struct options"));
  FileOptions read;
  auto title = optional_text(options, "title");
  if (!title) return std::unexpected(title.error());
  auto path = optional_text(options, "defaultPath");
  if (!path) return std::unexpected(path.error());
  auto list = filters(options);
  if (!list) return std::unexpected(list.error());
  auto multiple = flag(options, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  auto directory = flag(options, "directory");
  if (!directory) return std::unexpected(directory.error());
  return FileOptions{*title, std::move(*list), *path, *multiple, *directory};
}

Arg<FileOptions> options_arg() { return {"options", &read_file_options}; }

// "mkv" matches movie.mkv and MOVIE.MKV alike.
std::string any_case_pattern(const std::string& extension) {
  // "*" is kept as is so a filter can match every file.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    // Only letters get a bracket pair: "mkv" becomes "*.[mM][kK][vV]" and "mp4" becomes
    // "*.[mM][pP]4".
    pattern += lower == upper ? std::string(1, c) : fmt::format("[{}{}]", lower, upper);
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& list) {
  for (const auto& filter : list) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(file_filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
}

// A directory path opens there. Otherwise the dialog starts in the path's parent folder if it
// exists; saving pre-fills the file name, while opening preselects the path only when it is an
// existing regular file.
void start_in(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path->c_str());
  gchar* name = g_path_get_basename(path->c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, name);
  } else if (g_file_test(path->c_str(), G_FILE_TEST_IS_REGULAR)) {
    gtk_file_chooser_set_filename(chooser, path->c_str());
  }
  g_free(folder);
  g_free(name);
}

// Answers the call once the user responds, then closes the dialog.
template <class Answer>
void on_response(GtkWidget* dialog, std::shared_ptr<Responder> responder, Answer answer) {
  // Owned by the signal's closure and deleted by the destroy notify when the handler goes away
  // with the dialog, which also releases the responder.
  struct Pending {
    std::shared_ptr<Responder> responder;
    Answer answer;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* answered, gint response, gpointer data) {
        auto& pending = *static_cast<Pending*>(data);
        // Resolves before destroying, because the answer function still reads the chooser's
        // selection from the dialog.
        pending.responder->resolve(pending.answer(GTK_WIDGET(answered), response));
        gtk_widget_destroy(GTK_WIDGET(answered));
      }),
      new Pending{std::move(responder), std::move(answer)},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, static_cast<GConnectFlags>(0));
}

// Any response but Accept, including closing the dialog, gives JSON null; a single choice gives a
// JSON string and multiple gives an array of every selected name.
std::string chosen_paths(GtkWidget* dialog, gint response, bool multiple) {
  if (response != GTK_RESPONSE_ACCEPT) return "null";
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (!multiple) {
    gchar* path = gtk_file_chooser_get_filename(chooser);
    const std::string answer = path != nullptr ? json::string_literal(path) : "null";
    g_free(path);
    return answer;
  }
  json::OrderedValue paths = json::OrderedValue::array();
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item != nullptr; item = item->next) paths.push_back(static_cast<char*>(item->data));
  g_slist_free_full(names, g_free);
  return json::to_compact(paths);
}

GtkWidget* file_dialog(App& app, const char* title, GtkFileChooserAction action, const char* accept) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, app.window(), action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  // Modal over the app window and destroyed with it; Enter triggers the accept button.
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return dialog;
}

void open_dialog(App& app, const Invocation& call) {
  with_framework_args(
      call,
      [&](FileOptions options) {
        // A directory request switches to folder selection and to a folder title when none is
        // given.
        const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* fallback = options.directory ? "Open Folder" : "Open File";
        GtkWidget* dialog = file_dialog(app, options.title ? options.title->c_str() : fallback, action, "_Open");
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, options.multiple);
        add_filters(chooser, options.filters);
        start_in(chooser, options.default_path, false);
        on_response(dialog, call.responder, [multiple = options.multiple](GtkWidget* d, gint response) {
          return chosen_paths(d, response, multiple);
        });
        gtk_widget_show(dialog);
      },
      options_arg());
}

void save_dialog(App& app, const Invocation& call) {
  with_framework_args(
      call,
      [&](FileOptions options) {
        GtkWidget* dialog = file_dialog(app, options.title ? options.title->c_str() : "Save File",
                                        GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // GTK asks the user before the chosen name replaces an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_filters(chooser, options.filters);
        start_in(chooser, options.default_path, true);
        on_response(dialog, call.responder,
                    [](GtkWidget* d, gint response) { return chosen_paths(d, response, false); });
        gtk_widget_show(dialog);
      },
      options_arg());
}

Arg<GtkMessageType> kind_arg() {
  return {
      "kind",
      [](const json::Value& value) -> json::Read<GtkMessageType> {
        // A null kind gives GTK_MESSAGE_OTHER, which message_dialog replaces with a default kind.
        if (value.is_null()) return GTK_MESSAGE_OTHER;
        auto kind = json::read_string(value);
        if (!kind) return std::unexpected(kind.error());
        if (*kind == "info") return GTK_MESSAGE_INFO;
        if (*kind == "warning") return GTK_MESSAGE_WARNING;
        if (*kind == "error") return GTK_MESSAGE_ERROR;
        return std::unexpected(fmt::format("unknown variant `{}`, expected one of `info`, `warning`, `error`", *kind));
      },
      true};
}

void message_dialog(App& app, const Invocation& call) {
  with_framework_args(
      call,
      [&](std::string message, std::optional<std::string> title, GtkMessageType kind,
          std::optional<std::string> buttons) {
        // Only the exact text "YesNo" gives two buttons; a missing or any other value gives a
        // single OK button.
        const bool yes_no = buttons == "YesNo";
        // With no kind given, a Yes/No dialog becomes a question and a single-button dialog
        // becomes info.
        if (kind == GTK_MESSAGE_OTHER) kind = yes_no ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
        GtkWidget* dialog = gtk_message_dialog_new(
            app.window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), kind,
            yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title ? title->c_str() : app.context().product_name.c_str());
        // A single-button dialog always answers "Ok", however it closed; a Yes/No dialog answers
        // "Yes" only for the Yes button, so closing it any other way gives "No".
        on_response(dialog, call.responder, [yes_no](GtkWidget*, gint response) -> std::string {
          if (!yes_no) return json::string_literal("Ok");
          return json::string_literal(response == GTK_RESPONSE_YES ? "Yes" : "No");
        });
        gtk_widget_show(dialog);
      },
      text_arg("message"), optional_text_arg("title"), kind_arg(), optional_text_arg("buttons"));
}

}  // namespace

// The command names listed here are the "plugin:dialog|..." names the page script and the page
// invoke.
Plugin dialog_plugin() {
  return {
      "dialog",
      {
          {"plugin:dialog|open", open_dialog},
          {"plugin:dialog|save", save_dialog},
          {"plugin:dialog|message", message_dialog},
      },
      std::string(kPageScript),
  };
}

}  // namespace velkaro::host
