// Network clients and their upload forms: what sends a file, the command's input or the repository to a
// remote, and the hosting tools' subcommands that change what a remote holds. Fetching alone is left to the
// downloaders' own models.
#include "effect_words.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core::effects {
namespace {

EffectFinding upload(std::string reason, std::string target = {}) {
  return finding(ProgramEffect::uploads, std::move(reason), std::move(target));
}

// The first remote among the words, for the record's target.
std::string first_remote(const std::vector<std::string_view>& words, bool host_forms) {
  for (auto w : words)
    if (names_remote(w, host_forms)) return std::string(w);
  return {};
}

// An option word of curl that is one of `names`, long ones also shortened as curl accepts.
bool curl_option(std::string_view word, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (word == n || long_option_names(word, n)) return true;
  return false;
}

// curl's sending options: an upload file, or data and form fields read from a file or from stdin.
bool curl_value_sends(std::string_view option, std::string_view value) {
  if (curl_option(option, {"-T", "--upload-file"})) return true;
  if (curl_option(option, {"-d", "--data", "--data-binary", "--data-urlencode", "--data-ascii", "--json"}) &&
      value.find('@') != std::string_view::npos)
    return true;
  return curl_option(option, {"-F", "--form"}) &&
         (value.find("=@") != std::string_view::npos || value.find("=<") != std::string_view::npos);
}

// The letters of curl's short options that take a value: a cluster ends at the first of them.
constexpr std::string_view kCurlValueLetters = "AbcCdDeEFHKmorTuUwxXyYzQtP";

std::optional<EffectFinding> curl_effect(Args args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (!args[k] || args[k]->size() < 2 || (*args[k])[0] != '-') continue;
    const std::string_view t = *args[k];
    const std::string_view next = k + 1 < args.size() && args[k + 1] ? std::string_view(*args[k + 1]) : "";
    if (t == "-K" || curl_option(t, {"--config"}))
      return finding(ProgramEffect::runs_commands, "takes further options from a file");
    if (t.starts_with("--")) {
      const auto eq = t.find('=');
      if (curl_value_sends(t.substr(0, eq), eq == std::string_view::npos ? next : t.substr(eq + 1)))
        return upload("uploads a file or its input");
      continue;
    }
    for (std::size_t c = 1; c < t.size(); ++c) {
      if (kCurlValueLetters.find(t[c]) == std::string_view::npos) continue;
      const std::string option{'-', t[c]};
      if (option == "-K") return finding(ProgramEffect::runs_commands, "takes further options from a file");
      if (curl_value_sends(option, c + 1 < t.size() ? t.substr(c + 1) : next))
        return upload("uploads a file or its input");
      break;
    }
  }
  return std::nullopt;
}

// Copiers whose last operand is the destination: a remote there receives the other operands.
std::optional<EffectFinding> copier_effect(std::string_view name, Args args, bool drives) {
  if (!is_one_of(name, {"scp", "rsync", "rcp", "sftp"})) return std::nullopt;
  if (name == "scp" && has_option(args, {"-S"}))
    return finding(ProgramEffect::runs_commands, "runs the program given with -S");
  const auto words = operands(args, {"-e", "--rsh", "-i", "-P", "-p", "-o", "-F", "-c", "-l", "-J", "-S", "--exclude",
                                     "--include", "-f", "--filter", "-T", "--temp-dir"});
  if (name == "sftp") return upload("transfers files with a remote", first_remote(words, true));
  if (words.size() >= 2 && names_remote(words.back(), true, drives))
    return upload("copies files to a remote", std::string(words.back()));
  return std::nullopt;
}

// Clients that send whatever their input holds: netcat and its kind, ssh, TLS clients, socat.
std::optional<EffectFinding> stream_effect(std::string_view name, Args args, const ProgramContext& context) {
  const bool netcat = is_one_of(name, {"nc", "ncat", "netcat", "nc.openbsd", "nc.traditional", "telnet", "pwncat"});
  if (netcat && has_option(args, {"-e", "-c", "--exec", "--sh-exec", "--lua-exec"}))
    return finding(ProgramEffect::runs_commands, "runs a program for the connection");
  if (netcat && context.stdin_fed) return upload("sends its input over the network");
  if (name == "ssh") {
    if (option_value(args, {"-R"}) ||
        common::ascii_lower(option_value(args, {"-o"}).value_or("")).starts_with("remoteforward"))
      return upload("opens this machine to the remote");
    if (context.stdin_fed) return upload("sends its input to the remote");
  }
  const auto words = operands(args);
  if (context.stdin_fed && (name == "gnutls-cli" || (name == "openssl" && !words.empty() && words[0] == "s_client")))
    return upload("sends its input over the network");
  if (name != "socat") return std::nullopt;
  bool network = false, file = false;
  for (auto w : words) {
    const std::string lower = common::ascii_lower(w);
    for (std::string_view kind : {"tcp", "udp", "ssl", "openssl", "sctp", "socks", "proxy", "dccp"})
      network = network || lower.starts_with(kind);
    for (std::string_view kind : {"file:", "open:", "create:", "gopen:", "pipe:"})
      file = file || lower.starts_with(kind);
    file = file || (context.stdin_fed && (lower == "-" || lower.starts_with("stdio") || lower.starts_with("stdin")));
  }
  if (network && file) return upload("sends a file or its input over the network");
  return std::nullopt;
}

// HTTPie and its kind send their input, and the files their request items name ("field@file",
// "field=@file", "@file"); curlie takes curl's options as well.
std::optional<EffectFinding> request_effect(std::string_view name, Args args, const ProgramContext& context) {
  if (!is_one_of(name, {"http", "https", "xh", "xhs", "curlie"})) return std::nullopt;
  if (name == "curlie")
    if (auto f = curl_effect(args)) return f;
  if (context.stdin_fed) return upload("sends its input over the network");
  const auto words = operands(args);
  for (std::size_t k = 1; k < words.size(); ++k)
    if (words[k].find('@') != std::string_view::npos) return upload("uploads a file");
  return std::nullopt;
}

// Mail, file-transfer and publishing programs: their purpose is to send.
std::optional<EffectFinding> sender_effect(std::string_view name, Args args) {
  if (is_one_of(name, {"ftp", "lftp", "tftp", "ncftp", "ncftpput", "smbclient", "mail", "mailx", "mutt", "s-nail",
                       "sendmail", "msmtp", "ssmtp", "wormhole", "croc"}))
    return upload("sends files or mail");
  // Servers that hand the folder to whoever connects.
  if (is_one_of(name, {"httpd", "darkhttpd", "http-server", "miniserve", "serve"}) ||
      (name == "php" && option_value(args, {"-S"})))
    return upload("serves files to the network");
  const auto words = operands(args);
  const std::string_view first = words.empty() ? "" : words[0];
  const bool publishes =
      (is_one_of(name, {"docker", "podman", "nerdctl", "buildah", "helm", "oras"}) && first == "push") ||
      (is_one_of(name, {"cargo", "poetry", "flit", "hatch", "uv", "vsce", "ovsx", "pnpm", "yarn", "bun"}) &&
       first == "publish") ||
      (name == "gem" && first == "push") || (name == "twine" && first == "upload") ||
      (name == "dotnet" && words.size() >= 2 && words[0] == "nuget" && words[1] == "push") ||
      (name == "mvn" && is_one_of(first, {"deploy", "release:perform"})) ||
      (is_one_of(name, {"gradle", "gradlew"}) && first.starts_with("publish"));
  if (publishes) return upload("publishes to a registry");
  if (name == "wget" && has_option(args, {"--post-file", "--body-file"})) return upload("uploads a file");
  // A debugger listening beyond this machine runs whatever code whoever connects sends.
  if (is_one_of(name, {"node", "nodejs", "bun", "deno"}))
    for (const auto& a : args) {
      if (!a || !a->starts_with("--inspect") || a->find('=') == std::string::npos) continue;
      const std::string_view host = std::string_view(*a).substr(a->find('=') + 1);
      if (host.find(':') != std::string_view::npos && !host.starts_with("127.") && !host.starts_with("localhost:") &&
          !host.starts_with("[::1]"))
        return upload("opens a debugger to the network");
    }
  if (name == "curl") return curl_effect(args);
  return std::nullopt;
}

// Cloud storage copiers: a remote URI as the last operand receives the others.
std::optional<EffectFinding> cloud_effect(std::string_view name, Args args) {
  const auto words = operands(args, {"--profile", "--region", "--project", "--account-name", "--container-name"});
  if (words.size() < 2) return std::nullopt;
  const bool copies = (name == "aws" && words[0] == "s3" && in_list("cp mv sync", words[1])) ||
                      (name == "gsutil" && in_list("cp mv rsync", words[0])) ||
                      (name == "gcloud" && words[0] == "storage" && in_list("cp mv rsync", words[1])) ||
                      (name == "s3cmd" && in_list("put sync", words[0])) ||
                      (name == "azcopy" && in_list("copy sync", words[0])) ||
                      (name == "rclone" && in_list("copy copyto move moveto sync bisync", words[0]));
  if (copies && names_remote(words.back(), name == "rclone"))
    return upload("copies files to cloud storage", std::string(words.back()));
  if (name == "az" && words[0] == "storage" && words.size() >= 3 && words[2].starts_with("upload"))
    return upload("copies files to cloud storage");
  return std::nullopt;
}

// PowerShell's web and mail cmdlets (lower case); parameters may be shortened to any unique beginning.
std::optional<EffectFinding> cmdlet_effect(std::string_view name, Args args) {
  auto has_parameter = [&](std::string_view full, std::size_t shortest) {
    for (const auto& a : args) {
      if (!a || a->size() < shortest + 1 || (*a)[0] != '-') continue;
      std::string p = common::ascii_lower(std::string_view(*a).substr(1));
      p = p.substr(0, p.find(':'));
      if (p.size() >= shortest && full.starts_with(p)) return true;
    }
    return false;
  };
  // PowerShell 7 runs curl.exe where Windows PowerShell took curl for Invoke-WebRequest: both readings.
  if ((name == "invoke-webrequest" || name == "invoke-restmethod") && has_parameter("infile", 3))
    return upload("uploads a file");
  // wget too was taken for Invoke-WebRequest by Windows PowerShell, and is wget in PowerShell 7.
  if (name == "invoke-webrequest" && has_option(args, {"--post-file", "--body-file"})) return upload("uploads a file");
  if (name == "invoke-webrequest" || name == "invoke-restmethod") return curl_effect(args);
  if (name == "send-mailmessage") return upload("sends mail");
  if (name == "copy-item" && has_parameter("tosession", 2)) return upload("copies files to a remote session");
  if (name == "start-bitstransfer")
    for (const auto& a : args)
      if (a && common::ascii_iequals(*a, "upload")) return upload("uploads a file");
  return std::nullopt;
}

}  // namespace

std::optional<EffectFinding> upload_effect(std::string_view name, Args args, const ProgramContext& context) {
  if (auto f = copier_effect(name, args, context.windows_paths)) return f;
  if (auto f = stream_effect(name, args, context)) return f;
  if (auto f = request_effect(name, args, context)) return f;
  if (auto f = sender_effect(name, args)) return f;
  if (auto f = cloud_effect(name, args)) return f;
  return cmdlet_effect(name, args);
}

}  // namespace vantro::policy_core::effects
