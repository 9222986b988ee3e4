"""An installer signed after it was built, as an author ships it: signed with
a throwaway certificate by osslsigncode, verified, inspected, and run under
Wine to patch the game."""

import shutil
import subprocess

from build_scenarios import MANIFEST
from harness import check, scenario


def run_tool(*args):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"{' '.join(map(str, args))} exited with {result.returncode}:\n"
                                  f"{result.stdout}{result.stderr}")
    return result


@scenario("signing.signed_installer_verifies_inspects_and_patches")
def signed_installer_verifies_inspects_and_patches(ctx):
    check(ctx.installer_stub.exists(), f"missing {ctx.installer_stub} (build the win32 preset)")
    check(shutil.which("osslsigncode") and shutil.which("openssl"), "osslsigncode and openssl are needed")
    kit = ctx.work / "kit"
    ctx.zaplata_pack("sample", kit)
    (kit / "manifest.toml").write_text(MANIFEST, encoding="utf-8")
    ctx.zaplata_pack("build", kit / "manifest.toml", "-o", kit / "setup.exe", "--stub", ctx.installer_stub)

    # A self-signed code-signing certificate, good for a day, made for this run only.
    run_tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
             "-subj", "/CN=Zaplata test signer", "-keyout", kit / "key.pem", "-out", kit / "cert.pem")
    run_tool("osslsigncode", "sign", "-certs", kit / "cert.pem", "-key", kit / "key.pem",
             "-n", "Zaplata test patch", "-in", kit / "setup.exe", "-out", kit / "signed.exe")
    verified = run_tool("osslsigncode", "verify", "-in", kit / "signed.exe", "-CAfile", kit / "cert.pem")
    check("Number of verified signatures: 1" in verified.stdout, f"osslsigncode verify says:\n{verified.stdout}")
    check((kit / "signed.exe").stat().st_size > (kit / "setup.exe").stat().st_size, "the signature added nothing")

    # The tool reads the signed installer's payload as before.
    listing = ctx.zaplata_pack("inspect", "--json", kit / "signed.exe").stdout
    for entry in ('"name": "CHECK"', '"name": "DATA"', '"name": "HEAD"', '"installer": true'):
        check(entry in listing, f"inspect --json lacks {entry}:\n{listing}")

    new_files = sorted(p.relative_to(kit / "new") for p in (kit / "new").rglob("*") if p.is_file())
    with ctx.session() as s:
        game = s.unix_path(r"C:\Hry\Sestaveno")
        shutil.copytree(kit / "old", game)
        s.reg_add(r"HKLM\Software\Zaplata Build\Hra", "Cesta", "REG_SZ", r"C:\Hry\Sestaveno")
        process = s.run(kit / "signed.exe")
        w = s.wait_window("^Záplata ze sestavy$", process=process)
        s.click_control(w, "I&nstalovat")
        box = s.wait_window("^Information$", process=process, timeout=60)
        check("Úprava byla dokončena." in box.texts(), f"box says {box.texts()}")
        s.screenshot("done")
        s.click_control(box, "OK")
        check(process.wait(timeout=60) == 0, f"exit code {process.popen.returncode}")
        for relative in new_files:
            got = game / relative
            check(got.is_file() and got.read_bytes() == (kit / "new" / relative).read_bytes(),
                  f"{relative} is not the new version")
