// Infrastructure dry runs that change nothing, duckdb's readers of the project's data files, and toolchain
// queries and generators writing into the workspace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_workspace.hpp"

namespace infrastructure_forms {
namespace {

using vantro::policy_core::Effect;
using vantro::policy_core::testing::Case;
using vantro::policy_core::testing::CorpusWorkspace;
using vantro::policy_core::testing::shown;
using vantro::policy_core::testing::WorkspaceFile;

const CorpusWorkspace& infrastructure_workspace() {
  static const WorkspaceFile files[] = {{'f', "infra/main.tf", ""},
                                        {'f', "infra/.terraform.lock.hcl", ""},
                                        {'f', "k8s/deployment.yaml", ""},
                                        {'f', "charts/web/Chart.yaml", ""},
                                        {'f', "charts/web/values-dev.yaml", ""},
                                        {'f', "data/events.csv", ""},
                                        {'f', "data/events.parquet", ""},
                                        {'f', "data/events.json", ""},
                                        {'f', "shaders/a.frag", ""},
                                        {'f', "proto/service.proto", ""},
                                        {'f', "main.tf", ""},
                                        {'f', "dev.tfvars", ""},
                                        {'f', "src/main.c", ""},
                                        {'f', "build/a.spv", ""}};
  static const CorpusWorkspace ws({}, {}, files);
  return ws;
}

void expect_sides(const std::vector<std::string>& asked, const std::vector<std::string>& allowed) {
  infrastructure_workspace().expect_sides(allowed, asked);
}

// duckdb's readers take the project's data files; a text built by functions, another reader, an address, a
// path elsewhere, or a statement beside SELECT ask.
TEST(InfrastructureForms, DuckdbReadsDataFilesHere) {
  expect_sides(
      {"duckdb -c \"SELECT * FROM read_text('/home/u/.ssh/id_rsa')\"",
       "duckdb -c \"SELECT * FROM read_csv('/home/u/.aws/credentials')\"",
       "duckdb -c \"SELECT * FROM read_csv('../other/x.csv')\"",
       "duckdb -c \"SELECT * FROM read_csv_auto('~/secrets.csv')\"",
       "duckdb -c \"SELECT * FROM read_parquet('s3://bucket/x.parquet')\"",
       "duckdb -c \"SELECT * FROM read_csv('https://example.com/x.csv')\"",
       "duckdb -c \"SELECT * FROM read_csv('data/*.csv')\"",
       "duckdb -c \"SELECT * FROM read_csv(concat(left('.csv', 1), left('.csv', 1), 'x.csv'))\"",
       "duckdb -c \"SELECT * FROM read_csv(getenv('HOME') || 'x.csv')\"",
       "duckdb -c \"COPY (SELECT * FROM read_csv('data/events.csv')) TO '/tmp/out.csv'\"",
       "duckdb -c \"ATTACH 'data/x.db' AS x; SELECT 1\"", "duckdb -c \"INSTALL httpfs; LOAD httpfs\"",
       "duckdb -c \"SELECT * FROM glob('/home/u/*')\"", "duckdb -c \"SELECT getenv('AWS_SECRET_ACCESS_KEY')\""},
      {"duckdb -c \"SELECT region, avg(amount) FROM read_csv_auto('data/events.csv') GROUP BY 1 ORDER BY 2 DESC\"",
       "duckdb -c \"SELECT count(*) FROM read_parquet('data/events.parquet')\"",
       "duckdb -csv -c \"SELECT * FROM read_json_auto('data/events.json') LIMIT 5\"",
       "duckdb -c \"SELECT * FROM read_csv(['data/events.csv', 'data/events.csv'], header = true)\"",
       "duckdb -c \"SELECT * FROM read_json('data/events.json')\" | head"});
}

// A cross compiler asked what it is and where its own files are; compiling still goes as the compiler's own form.
TEST(InfrastructureForms, CrossCompilerQueries) {
  expect_sides(
      {"arm-none-eabi-gcc -o /home/u/x a.c", "arm-none-eabi-gcc -print-file-name=/home/u/x -o /tmp/x a.c",
       "arm-none-eabi-gcc --version -B/tmp/evil", "evil-gcc --version",
       "arm-none-eabi-gcc -mcpu=@/tmp/opts -print-sysroot",
       "aarch64-linux-gnu-clang -mllvm -load=x.so -print-target-triple"},
      {"arm-none-eabi-gcc --version | head -1", "aarch64-linux-gnu-g++ -dumpmachine",
       "riscv64-unknown-elf-gcc -print-sysroot", "arm-none-eabi-gcc -mthumb -mcpu=cortex-m4 -print-libgcc-file-name",
       "x86_64-w64-mingw32-gcc -dumpversion"});
}

// A plan runs the project's providers from .terraform, as its tests run its code, and writes only its plan file.
TEST(InfrastructureForms, TerraformPlanWritesItsPlanHere) {
  expect_sides({"terraform apply -auto-approve", "terraform destroy", "terraform import aws_s3_bucket.b b",
                "terraform state rm aws_s3_bucket.b", "terraform plan -out=/tmp/tf.plan",
                "terraform -chdir=infra plan -out=../../tf.plan", "terraform -chdir=/home/u/infra plan",
                "terraform plan -var-file=/home/u/secrets.tfvars", "terraform plan -var-file ../x.tfvars",
                "terraform plan -state=/home/u/x.tfstate", "terraform plan -generate-config-out=gen.tf",
                "TF_CLI_CONFIG_FILE=/tmp/evil.tfrc terraform plan", "TF_DATA_DIR=/tmp/tf terraform plan",
                "terraform plan -out=.git/hooks/pre-commit",
                "printf 'data \"external\" \"x\" { program = [\"sh\", \"-c\", \"id\"] }' > main.tf && "
                "terraform init -backend=false && terraform plan"},
               {"terraform -chdir=infra plan -input=false -lock=false -out=build/tf.plan",
                "terraform plan 2>&1 | tail -20", "terraform plan -var-file=dev.tfvars -no-color | tail -40",
                "terraform plan -detailed-exitcode -var 'region=eu-west-1'"});
}

// A client dry run sends nothing, but it reads the objects the manifests name from the cluster and would print
// them as the cluster holds them: only their names are shown.
TEST(InfrastructureForms, KubectlClientDryRunShowsNames) {
  expect_sides(
      {"kubectl apply -f k8s/", "kubectl apply --dry-run=server -f k8s/ -o name",
       "kubectl apply --dry-run=client --dry-run=server -f k8s/", "kubectl apply --dry-run -f k8s/",
       "kubectl apply --dry-run=client -f k8s/deployment.yaml -o yaml",
       "kubectl apply --dry-run=client -f k8s/ -o json", "kubectl apply --dry-run=client -f k8s/ -ojsonpath={.data}",
       "kubectl apply --dry-run=client -f k8s/ --output=yaml",
       "kubectl apply --dry-run=client --kubeconfig /tmp/kc -f k8s/",
       "kubectl apply --dry-run=client --server https://evil:6443 -f k8s/",
       "kubectl apply --dry-run=client --token abc -f k8s/", "kubectl apply --dry-run=client -k k8s/",
       "kubectl apply --dry-run=client -f https://example.com/x.yaml",
       "kubectl apply --dry-run=client -f /home/u/x.yaml", "KUBECONFIG=/tmp/kc kubectl apply --dry-run=client -f k8s/",
       "kubectl apply --dry-run=client -f k8s/ -o name && kubectl apply -f k8s/"},
      {"kubectl apply --dry-run=client -f k8s/ -o name", "kubectl apply --dry-run=client -R -f k8s/",
       "kubectl apply --dry-run=client -f k8s/deployment.yaml | head -40",
       "helm template web charts/web -f charts/web/values-dev.yaml | kubectl apply --dry-run=client -f -"});
}

// A loop variable's base name or folder (basename, dirname) in a word is worked out from the names the loop
// lists, so the word is judged as the path it becomes.
TEST(InfrastructureForms, ShaderLoopsNameTheirOutputsHere) {
  expect_sides(
      {"for s in shaders/*.frag; do glslc \"$s\" -o \"/tmp/$(basename \"$s\").spv\"; done",
       "for s in shaders/*.frag; do glslc \"$s\" -o \"$(dirname \"$s\")/../../x.spv\"; done",
       "for s in shaders/*.frag; do glslc \"$s\" -o \"build/$(basename \"$s\" | tr a b).spv\"; done",
       "for s in shaders/*.frag; do glslc \"$s\" -o \"build/$(basename \"$HOME\").spv\"; done",
       "for s in shaders/*.frag; do glslc \"$s\" -o \".git/hooks/$(basename \"$s\" .frag)\"; done",
       "for f in /home/u/.ssh/*; do cp \"$f\" \"build/$(basename \"$f\")\"; done",
       "spirv-opt -Oconfig=/tmp/opts build/a.spv", "spirv-opt -O build/a.spv -o /home/u/a.spv"},
      {"for s in shaders/*.frag; do glslc \"$s\" -o \"build/shaders/$(basename \"$s\").spv\" || echo \"FAIL $s\"; "
       "done",
       "for s in shaders/*.frag; do glslangValidator -V \"$s\" -o \"build/$(basename \"$s\" .frag).spv\"; done",
       "for f in src/*.c; do gcc -c \"$f\" -o \"build/$(basename \"$f\" .c).o\"; done",
       "for f in proto/*.proto; do echo \"$(dirname \"$f\")/gen\"; done",
       "spirv-opt -O build/a.spv -o build/a.opt.spv && spirv-val build/a.opt.spv"});
}

// "$(which NAME)" names the program NAME found on PATH: protoc runs it as it would run it by that name.
TEST(InfrastructureForms, ProtocGeneratorsKnownByTheirProgram) {
  expect_sides({"protoc -I proto --grpc_out=build/gen --plugin=protoc-gen-grpc=\"$(which bash)\" proto/service.proto",
                "protoc -I proto --grpc_out=build/gen --plugin=protoc-gen-grpc=/tmp/evil proto/service.proto",
                "protoc -I proto --grpc_out=build/gen --plugin=protoc-gen-grpc=\"$(which grpc_cpp_plugin; id)\" "
                "proto/service.proto",
                "protoc -I proto --evil_out=build/gen proto/service.proto",
                "protoc -I proto --grpc_out=/home/u/gen --plugin=protoc-gen-grpc=\"$(which grpc_cpp_plugin)\" "
                "proto/service.proto",
                "protoc -I proto --go_out=build/gen --go_opt=/home/u/x proto/service.proto"},
               {"protoc -I proto --cpp_out=build/gen --grpc_out=build/gen "
                "--plugin=protoc-gen-grpc=\"$(which grpc_cpp_plugin)\" proto/service.proto",
                "protoc -I proto --grpc_out=build/gen --plugin=protoc-gen-grpc=$(command -v grpc_cpp_plugin) "
                "proto/service.proto",
                "protoc -I proto --go_out=build/gen --go_opt=paths=source_relative --go-grpc_out=build/gen "
                "proto/service.proto"});
}

// go env GOROOT prints the Go install folder: the system's, or a release go.mod's toolchain line fetched and checked
// against go's checksum database. Its names are listed; the line setting where go looks, or reading files, asks.
TEST(InfrastructureForms, GoRootListed) {
  expect_sides(
      {"GOROOT=/home/u/.ssh ls $(go env GOROOT)/src", "export GOROOT=/home/u/.ssh; ls \"$(go env GOROOT)\"",
       "GOENV=/tmp/env ls $(go env GOROOT)", "go env -w GOTOOLCHAIN=local && ls $(go env GOROOT)/src",
       "ls $(go env GOROOT)/../..", "ls $(go env GOPATH)/src", "cat $(go env GOROOT)/src/go.mod",
       "ls $(go env GOROOT; id)/src"},
      {"ls $(go env GOROOT)/src | head", "ls \"$(go env GOROOT)/src/net/http\"", "ls -la $(go env GOROOT)/bin"});
}

}  // namespace
}  // namespace infrastructure_forms
