"""An installer signed after it was built, as an author ships it: signed with
a throwaway certificate by osslsigncode, verified, inspected, and run under
Wine to patch the game."""

import shutil
import subprocess

import kit as K
from build_scenarios import MANIFEST, patch_through_registry
from harness import check, scenario


def run_tool(*args):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"{' '.join(map(str, args))} exited with {result.returncode}:\n"
                                  f"{result.stdout}{result.stderr}")
    return result


@scenario("signing.signed_installer_verifies_inspects_and_patches")
def signed_installer_verifies_inspects_and_patches(ctx):
    check(shutil.which("osslsigncode") and shutil.which("openssl"), "osslsigncode and openssl are needed")
    kit, _ = K.built_installer(ctx, MANIFEST)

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

    # The signed installer patches the game as the unsigned one does.
    patch_through_registry(ctx, kit, kit / "signed.exe")
