#!/usr/bin/python3
"""A scriptable OpenID Connect provider for the end-to-end tests, on 127.0.0.1 only.

    /usr/bin/python3 fake_provider.py            prints "listening <port>" once it answers

Keys (RSA-2048, P-256, Ed25519) are made at start. Paths:
  GET  /.well-known/openid-configuration   the discovery document (scriptable, see /control)
  GET  /jwks                               the public keys
  GET  /authorize                          redirects at once to redirect_uri with a code
  POST /token                              checks the code, its PKCE verifier (S256), the client
                                           ("tarnwick" / "tarnwick-secret", Basic or in the form)
                                           and redirect_uri, then answers an ID token carrying
                                           the authorization request's nonce (see /control)
  GET  /userinfo                           {"sub": ...} of the last token, plus {"userinfo"}
  POST /control                            merges its members into the script, each kept until
                                           the next /control that names it:
                                           {"claims": {...}} merged into the ID token's payload
                                           (null removes a member);
                                           {"times": {"exp": s, "iat": s}} those claims as
                                           seconds from now (defaults 300 and 0);
                                           {"id_token": {...}} how it is signed: alg (RS256,
                                           PS256, ES256, EdDSA, HS256 keyed with the client
                                           secret, none), kid, key (rsa, rsa2, rsa1024, ec, ed),
                                           header (merged, null removes), der (ES256 signature in
                                           DER), jwe (five parts instead), duplicate (a payload
                                           member written twice), align (made just after a
                                           second begins, for claims on a second's edge);
                                           {"publish": ["rsa2"]} further keys in /jwks;
                                           {"token": {status, error, delay, body}} the token
                                           path's answer instead of the real one;
                                           {"userinfo": {...}} merged into the userinfo answer;
                                           {"discovery": {...}} scripts every later discovery
                                           answer until the next /control:
                                           status, delay (seconds), size (pad the body to this
                                           many bytes), members (merged into the document),
                                           issuer (named instead), duplicate_issuer (true),
                                           chunked (true: the padded body is sent chunked,
                                           without a length, made as it goes)
  GET  /requests                           the requests seen so far, "METHOD path", as JSON
"""
import base64
import hashlib
import json
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives import hashes, hmac, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def int_bytes(value: int, length: int = 0) -> bytes:
    length = length or (value.bit_length() + 7) // 8
    return value.to_bytes(length, "big")


KEYS = {
    "rsa": rsa.generate_private_key(public_exponent=65537, key_size=2048),
    "rsa2": rsa.generate_private_key(public_exponent=65537, key_size=2048),
    "rsa1024": rsa.generate_private_key(public_exponent=65537, key_size=1024),
    "ec": ec.generate_private_key(ec.SECP256R1()),
    "ed": ed25519.Ed25519PrivateKey.generate(),
}
DEFAULT_KEY = {"RS256": "rsa", "PS256": "rsa", "ES256": "ec", "EdDSA": "ed"}


def public_jwk(kid):
    key = KEYS[kid].public_key()
    if kid.startswith("rsa"):
        numbers = key.public_numbers()
        return {"kty": "RSA", "kid": kid, "use": "sig", "n": b64url(int_bytes(numbers.n)),
                "e": b64url(int_bytes(numbers.e))}
    if kid == "ec":
        numbers = key.public_numbers()
        return {"kty": "EC", "kid": kid, "use": "sig", "alg": "ES256", "crv": "P-256",
                "x": b64url(int_bytes(numbers.x, 32)), "y": b64url(int_bytes(numbers.y, 32))}
    raw = key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return {"kty": "OKP", "kid": kid, "use": "sig", "alg": "EdDSA", "crv": "Ed25519",
            "x": b64url(raw)}


def public_jwks(extra):
    return {"keys": [public_jwk(kid) for kid in ["rsa", "rsa1024", "ec", "ed"] + list(extra)]}


def sign(alg, key_name, signing_input: bytes, der=False) -> bytes:
    if alg == "none":
        return b""
    if alg == "HS256":
        mac = hmac.HMAC(CLIENT[1].encode(), hashes.SHA256())
        mac.update(signing_input)
        return mac.finalize()
    key = KEYS[key_name]
    if alg == "RS256":
        return key.sign(signing_input, padding.PKCS1v15(), hashes.SHA256())
    if alg == "PS256":
        return key.sign(signing_input, padding.PSS(mgf=padding.MGF1(hashes.SHA256()),
                                                   salt_length=32), hashes.SHA256())
    if alg == "ES256":
        signature = key.sign(signing_input, ec.ECDSA(hashes.SHA256()))
        if der:
            return signature
        r, s = decode_dss_signature(signature)
        return int_bytes(r, 32) + int_bytes(s, 32)
    return key.sign(signing_input)


def merged(base, changes):
    out = dict(base)
    for name, value in changes.items():
        if value is None:
            out.pop(name, None)
        else:
            out[name] = value
    return out


LOCK = threading.Lock()
SCRIPT = {"discovery": {}, "claims": {}, "times": {}, "id_token": {}, "publish": [],
          "token": {}, "userinfo": {}}
CLIENT = ("tarnwick", "tarnwick-secret")
LAST_SUB = ["alice-sub"]
SEEN = []
CODES = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def origin(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def answer(self, status, body: bytes, content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def note(self):
        path = urllib.parse.urlsplit(self.path).path
        if path not in ("/control", "/requests"):
            with LOCK:
                SEEN.append("%s %s" % (self.command, path))

    def discovery(self):
        with LOCK:
            script = dict(SCRIPT["discovery"])
        base = self.origin()
        document = {
            "issuer": script.get("issuer", base),
            "authorization_endpoint": base + "/authorize",
            "token_endpoint": base + "/token",
            "userinfo_endpoint": base + "/userinfo",
            "jwks_uri": base + "/jwks",
            "response_types_supported": ["code"],
            "subject_types_supported": ["public"],
            "id_token_signing_alg_values_supported": ["RS256", "PS256", "ES256", "EdDSA"],
            "token_endpoint_auth_methods_supported": ["client_secret_basic", "client_secret_post"],
            "code_challenge_methods_supported": ["S256"],
        }
        document.update(script.get("members", {}))
        text = json.dumps(document)
        if script.get("duplicate_issuer"):
            text = text[:-1] + ', "issuer": ' + json.dumps(document["issuer"]) + "}"
        body = text.encode()
        if script.get("chunked"):
            self.send_chunked(body, script.get("size", len(body)))
            return
        if "size" in script:
            body = body + b" " * max(0, script["size"] - len(body))
        if script.get("delay"):
            time.sleep(script["delay"])
        status = script.get("status", 200)
        headers = [("Location", base + "/elsewhere")] if 300 <= status < 400 else []
        self.answer(status, body, headers=headers)

    def send_chunked(self, head: bytes, size: int):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = b" " * 65536
        sent = 0
        try:
            for part in [head] + [piece] * ((max(0, size - len(head)) + 65535) // 65536):
                part = part[: max(0, size - sent)]
                if not part:
                    break
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                sent += len(part)
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self.note()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == "/.well-known/openid-configuration":
            self.discovery()
        elif url.path == "/jwks":
            with LOCK:
                extra = list(SCRIPT["publish"])
            self.answer(200, json.dumps(public_jwks(extra)).encode())
        elif url.path == "/authorize":
            code = secrets.token_urlsafe(32)
            with LOCK:
                CODES[code] = query
            target = query.get("redirect_uri", "")
            pairs = {"code": code}
            if "state" in query:
                pairs["state"] = query["state"]
            separator = "&" if "?" in target else "?"
            self.answer(302, b"", headers=[("Location", target + separator +
                                            urllib.parse.urlencode(pairs))])
        elif url.path == "/userinfo":
            with LOCK:
                answer = dict({"sub": LAST_SUB[0]}, **SCRIPT["userinfo"])
            self.answer(200, json.dumps(answer).encode())
        elif url.path == "/requests":
            with LOCK:
                seen = list(SEEN)
            self.answer(200, json.dumps(seen).encode())
        else:
            self.answer(404, b"{}")

    def refuse(self, status, error):
        self.answer(status, json.dumps({"error": error}).encode())

    def token(self, body: bytes):
        with LOCK:
            scripted = dict(SCRIPT["token"])
        if scripted:
            if scripted.get("delay"):
                time.sleep(scripted["delay"])
            text = scripted.get("body")
            if text is None:
                text = json.dumps({"error": scripted.get("error", "invalid_grant")})
            return self.answer(scripted.get("status", 400), text.encode())
        form = dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True))
        client = None
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            user, _, secret = base64.b64decode(auth[6:]).decode().partition(":")
            client = (urllib.parse.unquote_plus(user), urllib.parse.unquote_plus(secret))
        elif "client_id" in form:
            client = (form.get("client_id"), form.get("client_secret"))
        if client != CLIENT:
            return self.refuse(401, "invalid_client")
        with LOCK:
            asked = CODES.pop(form.get("code", ""), None)
            claims = dict(SCRIPT["claims"])
            times = dict(SCRIPT["times"])
            how = dict(SCRIPT["id_token"])
        if asked is None or form.get("redirect_uri") != asked.get("redirect_uri"):
            return self.refuse(400, "invalid_grant")
        challenge = b64url(hashlib.sha256(form.get("code_verifier", "").encode()).digest())
        if challenge != asked.get("code_challenge"):
            return self.refuse(400, "invalid_grant")
        answer = {"access_token": secrets.token_urlsafe(16), "token_type": "Bearer",
                  "id_token": self.id_token(asked, claims, times, how)}
        self.answer(200, json.dumps(answer).encode())

    def id_token(self, asked, claims, times, how):
        if how.get("align"):
            time.sleep(1.005 - time.time() % 1)
        now = int(time.time())
        payload = {"iss": self.origin(), "sub": "alice-sub", "aud": CLIENT[0],
                   "exp": now + times.get("exp", 300), "iat": now + times.get("iat", 0),
                   "nonce": asked.get("nonce"), "preferred_username": "alice"}
        payload = merged(payload, claims)
        with LOCK:
            LAST_SUB[0] = payload.get("sub")
        alg = how.get("alg", "RS256")
        key_name = how.get("key", DEFAULT_KEY.get(alg, "rsa"))
        header = {"alg": alg, "kid": how.get("kid", key_name), "typ": "JWT"}
        header = merged(header, how.get("header", {}))
        if how.get("jwe"):
            header = {"alg": "RSA-OAEP", "enc": "A256GCM", "kid": "rsa"}
            parts = [json.dumps(header).encode()] + [secrets.token_bytes(n) for n in (256, 12, 64, 16)]
            return ".".join(b64url(part) for part in parts)
        text = json.dumps(payload)
        duplicate = how.get("duplicate")
        if duplicate:
            text = text[:-1] + ", %s: %s}" % (json.dumps(duplicate),
                                              json.dumps(payload.get(duplicate, "x")))
        signing_input = b64url(json.dumps(header).encode()) + "." + b64url(text.encode())
        signature = sign(alg, key_name, signing_input.encode(), how.get("der", False))
        return signing_input + "." + b64url(signature)

    def do_POST(self):
        self.note()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path = urllib.parse.urlsplit(self.path).path
        if path == "/control":
            with LOCK:
                SCRIPT.update(json.loads(body or b"{}"))
            self.answer(200, b"{}")
        elif path == "/token":
            self.token(body)
        else:
            self.answer(404, b"{}")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("listening %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
