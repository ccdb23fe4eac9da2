"""The publisher's tool: every command from the outside, and what is left on the disk afterwards."""

import os
import re
import stat
import subprocess
from pathlib import Path

import pytest

from publisher import (GOOD_NAME, SJAPACK, code_blocks, done, here, keys, limit_file_size, names, on_a_terminal, openssl,
                       openssl_verifies, refused, run, small_volume)


def entry(name, data, mode=0o644):
    return bytes([len(name)]) + len(data).to_bytes(8, "little") + mode.to_bytes(2, "little") + name.encode() + data


def archive(*entries):
    return b"JANK" + b"".join(entries)


def snapshot(directory):
    """What there is of every file: its name, kind, mode and bytes."""
    return {path.name: (path.lstat().st_mode, path.is_file() and path.read_bytes()) for path in Path(directory).iterdir()}


# keygen


def test_keygen_makes_an_rsa_pair_of_4096_bits(here):
    out = done("keygen", "--private", "signing.key", "--public", "pubkey.pem", cwd=here.path)
    assert out == "private key: signing.key\npublic key: pubkey.pem\n"
    assert here.names() == ["pubkey.pem", "signing.key"]
    text = openssl("pkey", "-in", here.path / "signing.key", "-noout", "-text", check=True).stdout
    assert text.startswith(b"Private-Key: (4096 bit, 2 primes)\n")
    public = openssl("pkey", "-in", here.path / "signing.key", "-pubout", check=True).stdout
    assert public == (here.path / "pubkey.pem").read_bytes()


def test_keygen_keeps_the_private_key_from_others(here):
    previous = os.umask(0)
    done("keygen", "--private", "signing.key", "--public", "pubkey.pem", cwd=here.path)
    os.umask(previous)
    assert stat.S_IMODE((here.path / "signing.key").stat().st_mode) == 0o600


@pytest.mark.parametrize("taken", ["signing.key", "pubkey.pem"])
def test_keygen_replaces_files_only_when_forced(here, taken):
    here.file(taken, b"precious")
    arguments = ["keygen", "--private", "signing.key", "--public", "pubkey.pem"]
    assert refused(*arguments, cwd=here.path) == f"{taken} exists already; --force replaces it"
    assert here.names() == [taken]
    assert (here.path / taken).read_bytes() == b"precious"
    done(*arguments, "--force", cwd=here.path)
    assert (here.path / taken).read_bytes().startswith(b"-----BEGIN ")


@pytest.mark.parametrize("public", ["k", "./k", "../here/k", "hard", "soft"])
@pytest.mark.parametrize("forced", [[], ["--force"]])
def test_keygen_refuses_one_file_for_both_keys(tmp_path, public, forced):
    directory = tmp_path / "here"
    directory.mkdir()
    if forced or public in ("hard", "soft"):
        (directory / "k").write_text("precious")
    if public == "hard":
        (directory / "hard").hardlink_to(directory / "k")
    if public == "soft":
        (directory / "soft").symlink_to("k")
    before = snapshot(directory)
    assert refused("keygen", "--private", "k", "--public", public, *forced, cwd=directory) == (
        "the private and the public key need a file each"
    )
    assert snapshot(directory) == before


def test_keygen_replaces_no_half_of_a_pair_alone(here, keys):
    here.file("key", b"precious")
    here.file("pub", b"shared")
    (here.path / "directory").mkdir()
    here.file("passphrase", b"open sesame\n")
    here.file("other.key", (keys / "other.key").read_bytes())
    cases = {
        ("key", "no/pub"): "cannot write no/pub: No such file or directory",
        ("key", "directory"): "directory is not a regular file",
        ("directory", "pub"): "directory is not a regular file",
        ("no/key", "pub"): "cannot write no/key: No such file or directory",
        ("passphrase", "pub"): "passphrase is the file with the passphrase",
        ("key", "passphrase"): "passphrase is the file with the passphrase",
        ("key", "other.key"): "other.key holds a private key, which would be lost",
    }
    before = snapshot(here.path)
    for (private, public), reason in cases.items():
        arguments = ["--private", private, "--public", public, "--passphrase-file", "passphrase", "--force"]
        assert refused("keygen", *arguments, cwd=here.path) == reason
        assert snapshot(here.path) == before


@pytest.mark.parametrize("held", ["key", "pub"])
def test_keygen_puts_the_earlier_pair_back_when_one_half_cannot_be_replaced(here, held):
    here.file("key", b"precious", 0o400)
    here.file("pub", b"shared", 0o640)
    before = snapshot(here.path)
    subprocess.run(["mount", "--bind", here.path / held, here.path / held], check=True)
    try:
        reason = refused("keygen", "--private", "key", "--public", "pub", "--force", cwd=here.path)
        assert reason == f"cannot write {held}: Device or resource busy"
        assert snapshot(here.path) == before
    finally:
        subprocess.run(["umount", here.path / held], check=True)


@pytest.mark.parametrize("public", ["pub{}", "pub"])
def test_of_keygens_at_once_one_wins(here, public):
    def start(number):
        arguments = ["keygen", "--private", "key", "--public", public.format(number)]
        return subprocess.Popen([SJAPACK, *arguments], cwd=here.path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    processes = [start(number) for number in range(3)]
    results = [(process.communicate()[1], process.returncode) for process in processes]
    [winner] = [number for number, (_, status) in enumerate(results) if status == 0]
    for number, (error, status) in enumerate(results):
        if number != winner:
            assert status == 1 and error.endswith(" exists already; --force replaces it\n"), results
    assert here.names() == ["key", public.format(winner)]
    of_private = openssl("pkey", "-in", here.path / "key", "-pubout", check=True).stdout
    assert of_private == (here.path / public.format(winner)).read_bytes()


def test_a_passphrase_from_a_file_encrypts_the_key(here):
    here.file("passphrase", b"open sesame\n")
    arguments = ["keygen", "--private", "key", "--public", "pub", "--passphrase-file", "passphrase"]
    done(*arguments, cwd=here.path)
    assert (here.path / "key").read_bytes().startswith(b"-----BEGIN ENCRYPTED PRIVATE KEY-----\n")
    assert openssl("pkey", "-in", here.path / "key", "-passin", "pass:open sesame", "-noout").returncode == 0
    iterations = openssl("asn1parse", "-in", here.path / "key", check=True).stdout
    assert re.search(rb"INTEGER +:%X\n" % 600000, iterations.replace(b":0", b":")), iterations

    here.file("one")
    create = ["create", GOOD_NAME, "one", "--key", "key"]
    assert refused(*create, cwd=here.path) == "the key in key needs a passphrase"
    here.file("wrong", b"open says me\n")
    assert refused(*create, "--passphrase-file", "wrong", cwd=here.path) == (
        "the passphrase does not match the key in key"
    )
    assert GOOD_NAME not in here.names()
    done(*create, "--passphrase-file", "passphrase", cwd=here.path)
    done("verify", GOOD_NAME, "--key", "pub", cwd=here.path)


def test_a_passphrase_is_asked_for_on_the_terminal(here):
    keygen = ["keygen", "--private", "key", "--public", "pub", "--ask-passphrase"]
    status, shown = on_a_terminal(keygen, b"open sesame\nopen sesame\n", cwd=here.path)
    assert status == 0, shown
    assert "open sesame" not in shown
    assert openssl("pkey", "-in", here.path / "key", "-passin", "pass:open sesame", "-noout").returncode == 0

    here.file("one")
    create = ["create", GOOD_NAME, "one", "--key", "key", "--ask-passphrase"]
    status, shown = on_a_terminal(create, b"open sesame\n", cwd=here.path)
    assert status == 0, shown
    done("verify", GOOD_NAME, "--key", "pub", cwd=here.path)


def test_two_different_passphrases_make_no_key(here):
    keygen = ["keygen", "--private", "key", "--public", "pub", "--ask-passphrase"]
    status, shown = on_a_terminal(keygen, b"open sesame\nopen says me\n", cwd=here.path)
    assert status == 1
    assert "sjapack: the passphrase was not given twice\r\n" in shown
    assert here.names() == []


def test_without_a_terminal_nobody_is_asked(here):
    arguments = ["keygen", "--private", "key", "--public", "pub", "--ask-passphrase"]
    assert refused(*arguments, cwd=here.path, start_new_session=True) == (
        "there is no terminal to ask for the passphrase on"
    )
    assert here.names() == []


# create


def test_create_puts_the_files_into_an_unsigned_archive(here):
    (here.path / "deep").mkdir()
    here.file("deep/second", b"12345" * 100000, 0o755)
    here.file("first", b"", 0o4600)
    out = done("create", GOOD_NAME, "deep/second", "first", cwd=here.path)
    assert out == f"{GOOD_NAME}: 2 entries, unsigned, single package\n"
    assert (here.path / GOOD_NAME).read_bytes() == archive(
        entry("second", b"12345" * 100000, 0o755), entry("first", b"", 0o4600)
    )
    assert here.names() == sorted([GOOD_NAME, "deep", "first"])


def test_create_signs_with_a_key(here, keys):
    here.file("one", b"12345")
    out = done("create", GOOD_NAME, "one", "--key", keys / "key", cwd=here.path)
    assert out == f"{GOOD_NAME}: 1 entry, signed, single package\n"
    assert (here.path / GOOD_NAME).read_bytes()[512:] == archive(entry("one", b"12345"))
    assert openssl_verifies(here.path / GOOD_NAME, keys / "pub", here.path)
    assert not openssl_verifies(here.path / GOOD_NAME, keys / "other.pub", here.path)


def test_create_makes_the_same_bytes_again(here, keys):
    here.file("one", b"12345")
    for out in ("a", "b"):
        run("create", out, "one", "--key", keys / "key", cwd=here.path)
    assert (here.path / "a").read_bytes() == (here.path / "b").read_bytes()


def test_create_takes_names_that_look_like_options_behind_two_dashes(here):
    here.file("--key", b"k")
    done("create", GOOD_NAME, "--", "--key", cwd=here.path)
    assert (here.path / GOOD_NAME).read_bytes() == archive(entry("--key", b"k"))


def test_create_refuses_what_the_format_cannot_hold(here, keys):
    one = here.file("one")
    (here.path / "directory").mkdir()
    here.file("directory/one")
    os.mkfifo(here.path / "pipe")
    here.file("short.key", openssl("genrsa", "2048", check=True).stdout)
    cases = {
        ("one", "directory"): "directory is a directory",
        ("one", "pipe"): "pipe is not a regular file",
        ("one", "/dev/zero"): "/dev/zero is not a regular file",
        ("one", "directory/one"): "the name one comes twice",
        ("one", "missing"): "cannot read missing: No such file or directory",
        ("one", "--key", "missing"): "cannot read missing: No such file or directory",
        ("one", "--key", keys / "pub"): f"{keys / 'pub'} holds no private key",
        ("one", "--key", "short.key"): "the key in short.key is not an RSA key of 4096 bits",
    }
    before = here.names()
    for arguments, reason in cases.items():
        assert refused("create", GOOD_NAME, *arguments, cwd=here.path) == reason
        assert here.names() == before
    assert refused("create", "one", "one", cwd=here.path) == "one is one of the files to put into it"
    assert refused("create", "directory", "one", cwd=here.path) == "directory is not a regular file"
    assert refused("create", "no/out.sja", "one", cwd=here.path) == "cannot write no/out.sja: No such file or directory"
    assert one.read_bytes() == b"data"


def test_no_command_destroys_what_it_reads_or_a_key(here, keys):
    for name in ("key", "pub"):
        here.file(name, (keys / name).read_bytes())
    encrypted = openssl("pkey", "-in", keys / "key", "-aes256", "-passout", "pass:open sesame", check=True).stdout
    here.file("encrypted", encrypted)
    openssl("pkey", "-in", keys / "key", "-outform", "DER", "-out", here.path / "der", check=True)
    openssl("pkcs12", "-export", "-nocerts", "-inkey", keys / "key", "-passout", "pass:x", "-out", here.path / "p12",
            check=True)
    here.file("passphrase", b"open sesame\n")
    here.file("one")
    here.file(GOOD_NAME, archive(entry("one", (keys / "key").read_bytes())))
    here.file("signature", archive(entry("one", b"s" * 494)))
    (here.path / "hard").hardlink_to(here.path / "key")
    (here.path / "soft").symlink_to("passphrase")
    read = "{} is both input and output"
    holds = "{} holds a key, which would be lost"
    cases = [
        (["create", "key", "one", "--key", "key"], read.format("key")),
        (["create", "./key", "one", "--key", "key"], read.format("./key")),
        (["create", "hard", "one", "--key", "key"], read.format("hard")),
        (["create", "key", "one", "--key", f"file:{here.path}/key"], read.format("key")),
        (["create", "soft", "one", "--key", "encrypted", "--passphrase-file", "passphrase"], read.format("soft")),
        (["create", "soft", "one", "--key", f"pkcs11:object=a?pin-source={here.path}/passphrase"], read.format("soft")),
        (["sign", GOOD_NAME, "--key", GOOD_NAME], read.format(GOOD_NAME)),
        (["sign", GOOD_NAME, "--key", "key", "--passphrase-file", GOOD_NAME], read.format(GOOD_NAME)),
        (["attach", "signature", "signature"], read.format("signature")),
        (["digest", GOOD_NAME, "--raw", f"./{GOOD_NAME}"], f"./{GOOD_NAME} is the archive itself"),
    ]
    for key in ("key", "pub", "encrypted", "der", "p12", "hard"):
        cases.append((["create", key, "one"], holds.format(key)))
        cases.append((["digest", GOOD_NAME, "--raw", key], holds.format(key)))
        cases.append((["digest", GOOD_NAME, "--digest-info", key], holds.format(key)))
    before = snapshot(here.path)
    for arguments, reason in cases:
        assert refused(*arguments, cwd=here.path) == reason
        assert snapshot(here.path) == before
    # An earlier archive is no key, whatever is in it.
    run("create", GOOD_NAME, "key", cwd=here.path)
    assert run("create", GOOD_NAME, "one", cwd=here.path).returncode == 0


@pytest.mark.parametrize(
    "arguments",
    [
        ["create", "new.sja", GOOD_NAME, "--key", "pipe"],
        ["sign", GOOD_NAME, "--key", "pipe"],
        ["sign", "./pipe", "--key", "key"],
        ["attach", GOOD_NAME, "signature", "--key", "pipe"],
        ["digest", "./pipe"],
        ["list", "./pipe"],
        ["verify", GOOD_NAME, "--key", "pipe"],
        ["verify", "./pipe", "--key", "pub"],
    ],
)
def test_a_pipe_is_not_waited_for(here, keys, arguments):
    os.mkfifo(here.path / "pipe")
    for name in ("key", "pub"):
        here.file(name, (keys / name).read_bytes())
    here.file("signature", b"s" * 512)
    here.file(GOOD_NAME, archive(entry("one", b"12345")))
    assert re.fullmatch(".*pipe is not a regular file", refused(*arguments, cwd=here.path, timeout=20))
    if arguments[-1] == "pipe":
        uri = f"file:{here.path}/pipe"
        assert refused(*arguments[:-1], uri, cwd=here.path, timeout=20) == f"{uri} is not a regular file"


@pytest.mark.parametrize(
    "name, reason",
    [
        ("package.sja", "it is not of the form dunmarel_TYPE_VERSION_OS.sja or dunmarel_TYPE_EEBVERSION_VERSION_OS.sja"),
        ("dunmarel_qvtool_8.0_redhat_x64.sja", "its package type is unknown"),
        ("dunmarel_qvclient_7.6_redhat_x64.sja", "its version is missing or lower than 7.7"),
        ("dunmarel_qvclient_8.0_centos_x64.sja", "its operating system is unknown"),
        ("dunmarel_qveeb_3.1a_8.0_redhat_x64.sja", "its EEB version is not up to 12 digits and dots"),
    ],
)
def test_create_warns_about_a_name_that_no_package_has(here, name, reason):
    here.file("one")
    result = run("create", name, "one", cwd=here.path)
    assert (result.returncode, result.stdout) == (0, f"{name}: 1 entry, unsigned, single package\n")
    assert result.stderr == f"sjapack: warning: {name} is not a package name: {reason}\n"
    assert here.names() == sorted([name, "one"])


def test_create_warns_about_the_names_inside_an_envelope(here):
    here.file("dunmarel_qvserver_8.3_redhat_x64.sja")
    here.file("dunmarel_qvtool_8.3_redhat_x64.sja")
    result = run("create", GOOD_NAME, "dunmarel_qvserver_8.3_redhat_x64.sja", "dunmarel_qvtool_8.3_redhat_x64.sja",
                 cwd=here.path)
    assert (result.returncode, result.stdout) == (0, f"{GOOD_NAME}: 2 entries, unsigned, envelope\n")
    assert result.stderr == (
        "sjapack: warning: dunmarel_qvtool_8.3_redhat_x64.sja is not a package name: its package type is unknown\n"
    )


def test_create_warns_about_more_entries_than_a_repository_lists(here):
    files = [here.file(f"f{number}") for number in range(16)]
    done("create", GOOD_NAME, *files[:15], cwd=here.path)
    result = run("create", GOOD_NAME, *files, cwd=here.path)
    assert (result.returncode, result.stdout) == (0, f"{GOOD_NAME}: 16 entries, unsigned, single package\n")
    assert result.stderr == (
        "sjapack: warning: a repository lists only the first entries of an archive of more than 15; "
        "this one has 16\n"
    )
    assert done("list", GOOD_NAME, cwd=here.path).count("\n") == 18


# sign


def test_sign_puts_a_signature_in_front(here, keys):
    content = archive(entry("one", b"12345"), entry("two", b"67"))
    here.file(GOOD_NAME, content, 0o640)
    assert done("sign", GOOD_NAME, "--key", keys / "key", cwd=here.path) == (
        f"{GOOD_NAME}: 2 entries, signed, single package\n"
    )
    by_openssl = openssl("dgst", "-sha512", "-sign", keys / "key", input=content, check=True).stdout
    assert (here.path / GOOD_NAME).read_bytes() == by_openssl + content
    assert stat.S_IMODE((here.path / GOOD_NAME).stat().st_mode) == 0o640
    assert here.names() == [GOOD_NAME]


def test_sign_replaces_an_earlier_signature(here, keys):
    here.file("one")
    done("create", GOOD_NAME, "one", "--key", keys / "other.key", cwd=here.path)
    done("verify", GOOD_NAME, "--key", keys / "other.pub", cwd=here.path)
    done("sign", GOOD_NAME, "--key", keys / "key", cwd=here.path)
    done("verify", GOOD_NAME, "--key", keys / "pub", cwd=here.path)
    done("create", "dunmarel_qv_8.3_redhat_x64.sja", "one", "--key", keys / "key", cwd=here.path)
    assert (here.path / GOOD_NAME).read_bytes() == (here.path / "dunmarel_qv_8.3_redhat_x64.sja").read_bytes()


def test_sign_refuses_what_is_no_whole_archive(here, keys):
    whole = archive(entry("one", b"12345"))
    cases = {
        b"": "a.sja is not an .sja archive",
        b"some text": "a.sja is not an .sja archive",
        b"JANK": "a.sja has no entry",
        whole[:-1]: "a.sja is damaged: the last entry runs past the end of the file",
        whole + b"x": "a.sja is damaged: the last entry is followed by bytes that are not an entry",
    }
    for content, reason in cases.items():
        here.file("a.sja", content)
        assert refused("sign", "a.sja", "--key", keys / "key", cwd=here.path) == reason
        assert (here.path / "a.sja").read_bytes() == content
    assert refused("sign", "missing", "--key", keys / "key", cwd=here.path) == (
        "cannot read missing: No such file or directory"
    )
    assert here.names() == ["a.sja"]


# list


def test_list_shows_mode_size_and_name_in_file_order(here, keys):
    here.file("dunmarel_qvserver_8.3_redhat_x64.sja", b"x" * 1234567, 0o600)
    here.file("dunmarel_qvclient_8.3_redhat_x64.sja", b"y", 0o4755)
    done("create", "dunmarel_qv_8.3_redhat_x64.sja", "dunmarel_qvserver_8.3_redhat_x64.sja",
         "dunmarel_qvclient_8.3_redhat_x64.sja", "--key", keys / "key", cwd=here.path)
    assert done("list", "dunmarel_qv_8.3_redhat_x64.sja", cwd=here.path) == (
        "MODE       SIZE  NAME\n"
        "0600    1234567  dunmarel_qvserver_8.3_redhat_x64.sja\n"
        "4755          1  dunmarel_qvclient_8.3_redhat_x64.sja\n"
        "2 entries, signed, envelope\n"
    )


def test_list_shows_what_is_there_of_a_damaged_archive(here):
    here.file("a.sja", archive(entry("one", b"12345"), entry("t\x1bwo", b"67"))[:-1])
    result = run("list", "a.sja", cwd=here.path)
    assert result.returncode == 1
    assert result.stdout == (
        "MODE    SIZE  NAME\n"
        "0644       5  one\n"
        "0644       2  t\\x1bwo\n"
        "2 entries, unsigned, single package\n"
    )
    assert result.stderr == "sjapack: a.sja is damaged: the last entry runs past the end of the file\n"


# The second and third are one character to terminals that decode them, the last to those that do not.
@pytest.mark.parametrize("control", [b"\x1b[2J", b"\xc2\x9b2J", b"\xe0\x82\x9b2J", b"\x9b2J", b"\x7f", b"a\nb"])
def test_no_control_character_of_an_archive_is_shown(here, keys, control):
    inner = os.fsdecode(control + "\u00e9.sja".encode())
    stored = os.fsencode(inner)
    content = b"JANK" + bytes([len(stored)]) + bytes(8) + bytes(2) + stored
    package = here.path / os.fsdecode(control + b".sja")
    package.write_bytes(content)
    for arguments in (["list", package], ["sign", package, "--key", keys / "key"], ["verify", package, "--key", keys / "pub"],
                  ["verify", package, "--key", keys / "other.pub"], ["list", package, package], ["list", package, control]):
        result = subprocess.run([SJAPACK, *arguments], capture_output=True, cwd=here.path)
        shown = result.stdout + result.stderr
        assert shown.decode().replace("\n", "").isprintable(), shown
        assert shown.count(b"\n") <= 4, shown
        if arguments[0] == "list" and len(arguments) == 2:
            assert "\u00e9.sja\n" in shown.decode()


def test_list_refuses_other_files(here):
    here.file("text", b"no archive")
    assert refused("list", "text", cwd=here.path) == "text is not an .sja archive"
    assert refused("list", ".", cwd=here.path) == ". is a directory"
    assert refused("list", "missing", cwd=here.path) == "cannot read missing: No such file or directory"


def test_output_that_cannot_be_written_is_a_failure(here):
    here.file("a.sja", archive(entry("one", b"12345")))
    with open("/dev/full", "w") as full:
        result = subprocess.run([SJAPACK, "list", here.path / "a.sja"], stdout=full, stderr=subprocess.PIPE, text=True)
    assert (result.returncode, result.stderr) == (1, "sjapack: cannot write to standard output\n")


# verify


def test_verify_refuses_any_tampering(here, keys):
    here.file("one", b"12345" * 1000)
    done("create", GOOD_NAME, "one", "--key", keys / "key", cwd=here.path)
    package = here.path / GOOD_NAME
    whole = package.read_bytes()
    verify = ["verify", GOOD_NAME, "--key", keys / "pub"]
    invalid = f"the signature of {GOOD_NAME} is not valid for the key in {keys / 'pub'}"
    assert done(*verify, cwd=here.path) == f"{GOOD_NAME}: the signature is valid\n"
    for place in (0, 511, 516, 517, 525, 527, 530, len(whole) - 1):
        package.write_bytes(whole[:place] + bytes([whole[place] ^ 1]) + whole[place + 1 :])
        assert refused(*verify, cwd=here.path) == invalid, place
        assert not openssl_verifies(package, keys / "pub", here.path), place
    for content in (whole[:-1], whole + b"x"):
        package.write_bytes(content)
        assert refused(*verify, cwd=here.path) == invalid
    package.write_bytes(whole)
    assert done(*verify, cwd=here.path) == f"{GOOD_NAME}: the signature is valid\n"


def test_verify_tells_why_it_refuses(here, keys):
    here.file("one")
    done("create", GOOD_NAME, "one", cwd=here.path)
    assert refused("verify", GOOD_NAME, "--key", keys / "pub", cwd=here.path) == f"{GOOD_NAME} is not signed"
    assert refused("verify", "one", "--key", keys / "pub", cwd=here.path) == "one is not an .sja archive"
    assert refused("verify", "missing", "--key", keys / "pub", cwd=here.path) == (
        "cannot read missing: No such file or directory"
    )
    done("sign", GOOD_NAME, "--key", keys / "key", cwd=here.path)
    other = keys / "other.pub"
    assert refused("verify", GOOD_NAME, "--key", other, cwd=here.path) == (
        f"the signature of {GOOD_NAME} is not valid for the key in {other}"
    )
    assert refused("verify", GOOD_NAME, "--key", "one", cwd=here.path) == "one holds no public key"


# arguments


@pytest.mark.parametrize(
    "arguments",
    [
        [],
        ["make"],
        ["create"],
        ["create", "out.sja"],
        ["create", "out.sja", "one", "--kye", "k"],
        ["create", "out.sja", "one", "--key"],
        ["create", "out.sja", "one", "--ask-passphrase"],
        ["create", "out.sja", "one", "--passphrase-file", "p"],
        ["sign", "a.sja"],
        ["sign", "a.sja", "b.sja", "--key", "k"],
        ["sign", "a.sja", "--key", "k", "--ask-passphrase", "--passphrase-file", "p"],
        ["list"],
        ["list", "a.sja", "b.sja"],
        ["verify", "a.sja"],
        ["verify", "--key", "k"],
        ["keygen"],
        ["keygen", "--private", "k"],
        ["keygen", "--public", "k"],
    ],
)
def test_a_usage_error_changes_nothing(here, arguments):
    here.file("one")
    result = run(*arguments, cwd=here.path)
    assert (result.returncode, result.stdout) == (2, "")
    assert re.fullmatch(r"sjapack: .+ \(see sjapack --help\)\n", result.stderr)
    assert here.names() == ["one"]


def test_help_and_version_are_on_standard_output():
    out = done("--help")
    for command in ("keygen", "create", "sign", "list", "verify", "digest", "attach"):
        assert f"\n  {command} " in out
        assert command in done(command, "--help")
    assert re.fullmatch(r"sjapack \d+\.\d+\.\d+\n", done("--version"))


# What is left when something goes wrong in the middle


def test_a_limit_on_file_sizes_leaves_no_output(here, keys):
    here.file("large", b"l" * (3 << 20))
    too_large = "cannot write {}: File too large"
    assert refused("create", "out.sja", "large", cwd=here.path, preexec_fn=limit_file_size) == too_large.format("out.sja")
    assert here.names() == ["large"]

    run("create", "out.sja", "large", cwd=here.path)
    before = (here.path / "out.sja").read_bytes()
    for arguments in (["create", "out.sja", "large"], ["sign", here.path / "out.sja", "--key", keys / "key"]):
        assert refused(*arguments, cwd=here.path, preexec_fn=limit_file_size) == too_large.format(arguments[1])
        assert here.names() == ["large", "out.sja"]
        assert (here.path / "out.sja").read_bytes() == before


def test_a_full_disk_leaves_no_output(here, keys, small_volume):
    here.file("large", b"l" * 400000)
    out = small_volume / "out.sja"
    assert refused("create", out, "large", cwd=here.path) == f"cannot write {out}: No space left on device"
    assert names(small_volume) == []

    half = archive(entry("half", b"h" * 150000))
    out.write_bytes(half)
    assert refused("sign", out, "--key", keys / "key") == f"cannot write {out}: No space left on device"
    assert names(small_volume) == ["out.sja"]
    assert out.read_bytes() == half


def test_a_volume_that_may_not_be_written_is_left_alone(here, keys, small_volume):
    here.file("one")
    (small_volume / "out.sja").write_bytes(archive(entry("one", b"1")))
    subprocess.run(["mount", "-o", "remount,ro", small_volume], check=True)
    for arguments in (["create", small_volume / "new.sja", "one"], ["sign", small_volume / "out.sja", "--key", keys / "key"]):
        assert refused(*arguments, cwd=here.path) == f"cannot write {arguments[1]}: Read-only file system"
    assert names(small_volume) == ["out.sja"]


# How it works


def test_progress_is_shown_on_a_terminal_only(here, keys):
    here.file("large", b"l" * (1 << 20))
    arguments = ["create", GOOD_NAME, "large", "--key", str(keys / "key")]
    assert done(*arguments, cwd=here.path) == f"{GOOD_NAME}: 1 entry, signed, single package\n"
    for command in (arguments, ["verify", GOOD_NAME, "--key", str(keys / "pub")]):
        status, shown = on_a_terminal(command, cwd=here.path)
        assert status == 0, shown
        assert re.search(r"\r\[#{40}\] 100%\r\x1b\[K", shown), shown


# The page that describes the format


def test_the_example_in_the_format_page_is_what_the_tool_makes(here):
    [dump] = code_blocks("sja-format.md", "hexdump")
    in_page = b"".join(
        bytes.fromhex(re.fullmatch(r"[0-9a-f]{8}  ((?:[0-9a-f]{2} ?)+)(?: .*)?", line)[1]) for line in dump.splitlines()
    )
    here.file("hello.txt", b"Hello\n", 0o644)
    here.file("run.sh", b"#!/bin/sh\nexit 0\n", 0o755)
    run("create", "example.sja", "hello.txt", "run.sh", cwd=here.path)
    assert (here.path / "example.sja").read_bytes() == in_page


def test_the_commands_in_the_format_page_sign_like_the_tool(here, keys):
    [commands] = code_blocks("sja-format.md", "sh")
    here.file("package.sja", archive(entry("one", b"12345")))
    for name in ("key", "pub"):
        here.file({"key": "signing.key", "pub": "pubkey.pem"}[name], (keys / name).read_bytes())
    result = subprocess.run(["bash", "-euo", "pipefail", "-c", commands], cwd=here.path, capture_output=True, text=True)
    assert (result.returncode, result.stdout) == (0, "Verified OK\n"), result
    assert run("sign", "package.sja", "--key", "signing.key", cwd=here.path).returncode == 0
    assert (here.path / "signed.sja").read_bytes() == (here.path / "package.sja").read_bytes()
