"""Unlocking an encrypted volume through the dispatcher: a wrong passphrase is
the engine's refusal and leaves the volume locked; the right one answers the
container summary with the volume unlocked, after which listings and details
read the volume decrypted, as vprobe reads it with the same passphrase."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from invoke_support import Tools, call, expect  # noqa: E402

LOCKED = "Volume is encrypted and locked. Unlock with a valid passphrase first."

tools = Tools(sys.argv)
try:
    image = tools.fixture("apfs/dissect-encrypted.bin.gz")
    if not image:
        print("skip: ../shared/fixtures absent")
        sys.exit(77)
    secret = os.path.join(tools.work, "passphrase")
    with open(secret, "w") as out:
        out.write("password\n")
    unlocked = ["--passphrase-file", secret]

    answers = tools.invoke([
        call("open_apfs_source", path=image),
        call("unlock_apfs_volume", volumeIndex=0, passphrase="wrong"),
        call("list_apfs_dir", volumeIndex=0, path="/"),
        call("verify_apfs_integrity"),
        call("unlock_apfs_volume", volumeIndex=0, passphrase=""),
        call("unlock_apfs_volume", volumeIndex=1, passphrase="password"),
        call("unlock_apfs_volume", volumeIndex=0, passphrase="password"),
        call("list_apfs_dir", volumeIndex=0, path="/"),
        call("stat_apfs_entry", volumeIndex=0, path="/dir/file"),
        call("verify_apfs_integrity"),
        call("open_apfs_source", path=image),
        call("list_apfs_dir", volumeIndex=0, path="/"),
    ])
    opened = answers[0]["ok"]
    expect(opened["container"]["volumes"][0]["isUnlocked"], False, "locked after open")
    expect(answers[1], {"err": "Incorrect passphrase or unsupported APFS keybag encryption method."}, "wrong passphrase")
    expect(answers[2], {"err": LOCKED}, "still locked after a wrong passphrase")
    statuses = [check["status"] for check in answers[3]["ok"]["checks"]]
    expect("locked" in statuses, True, f"the locked tree in the integrity report: {statuses}")
    expect(answers[4], {"err": "Incorrect passphrase or unsupported APFS keybag encryption method."}, "empty passphrase")
    expect(answers[5], {"err": "Volume not found: index 1"}, "index past the volumes")
    expect(answers[6], {"ok": tools.probe("unlock", image, "0", *unlocked)}, "summary after the unlock")
    expect(answers[6]["ok"]["volumes"][0]["isUnlocked"], True, "unlocked in the summary")
    expect(answers[7], {"ok": tools.probe("ls", image, "0", "/", *unlocked)}, "listing after the unlock")
    expect(answers[8], {"ok": tools.probe("stat", image, "0", "/dir/file", *unlocked)}, "details after the unlock")
    statuses = [check["status"] for check in answers[9]["ok"]["checks"]]
    expect("locked" in statuses, False, f"the unlocked tree in the integrity report: {statuses}")
    # Opening the source again builds a new container, locked again.
    expect(answers[10]["ok"]["container"]["volumes"][0]["isUnlocked"], False, "locked after a reopen")
    expect(answers[11], {"err": LOCKED}, "listing after a reopen")

    # A volume that is not encrypted unlocks with any passphrase.
    plain = tools.profile("basic")
    answers = tools.invoke([
        call("open_apfs_source", path=plain),
        call("unlock_apfs_volume", volumeIndex=0, passphrase="anything"),
    ])
    expect(answers[1], {"ok": answers[0]["ok"]["container"]}, "unlock of a plain volume")
    print("ok")
finally:
    tools.close()
