#!/usr/bin/python3
"""A scriptable OpenID Connect provider for the end-to-end tests, on 127.0.0.1 only.

    /usr/bin/python3 fake_provider.py            prints "listening <port>" once it answers

Keys (RSA-2048, P-256, Ed25519) are made at start. Paths:
  GET  /.well-known/openid-configuration   the discovery document (scriptable, see /control)
  GET  /jwks                               the public keys
  GET  /authorize                          redirects at once to redirect_uri with a code
  POST /token                              checks the code, its PKCE verifier (S256), the client
                                           ("tarnwick" / "tarnwick-secret", Basic or in the form)
                                           and redirect_uri, then answers an RS256 ID token
                                           carrying the authorization request's nonce; the
                                           claims come from {"claims": {...}} at /control
  GET  /userinfo                           {"sub": ...} of the last token
  POST /control                            {"discovery": {...}} scripts every later discovery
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

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def int_bytes(value: int, length: int = 0) -> bytes:
    length = length or (value.bit_length() + 7) // 8
    return value.to_bytes(length, "big")


RSA_KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
EC_KEY = ec.generate_private_key(ec.SECP256R1())
ED_KEY = ed25519.Ed25519PrivateKey.generate()


def public_jwks():
    rsa_numbers = RSA_KEY.public_key().public_numbers()
    ec_numbers = EC_KEY.public_key().public_numbers()
    from cryptography.hazmat.primitives import serialization

    ed_raw = ED_KEY.public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw
    )
    return {
        "keys": [
            {"kty": "RSA", "kid": "rsa", "use": "sig", "alg": "RS256",
             "n": b64url(int_bytes(rsa_numbers.n)), "e": b64url(int_bytes(rsa_numbers.e))},
            {"kty": "EC", "kid": "ec", "use": "sig", "alg": "ES256", "crv": "P-256",
             "x": b64url(int_bytes(ec_numbers.x, 32)), "y": b64url(int_bytes(ec_numbers.y, 32))},
            {"kty": "OKP", "kid": "ed", "use": "sig", "alg": "EdDSA", "crv": "Ed25519",
             "x": b64url(ed_raw)},
        ]
    }


LOCK = threading.Lock()
SCRIPT = {"discovery": {}, "claims": {}}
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
            self.answer(200, json.dumps(public_jwks()).encode())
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
                sub = LAST_SUB[0]
            self.answer(200, json.dumps({"sub": sub}).encode())
        elif url.path == "/requests":
            with LOCK:
                seen = list(SEEN)
            self.answer(200, json.dumps(seen).encode())
        else:
            self.answer(404, b"{}")

    def refuse(self, status, error):
        self.answer(status, json.dumps({"error": error}).encode())

    def token(self, body: bytes):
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
            claims = dict(SCRIPT.get("claims", {}))
        if asked is None or form.get("redirect_uri") != asked.get("redirect_uri"):
            return self.refuse(400, "invalid_grant")
        challenge = b64url(hashlib.sha256(form.get("code_verifier", "").encode()).digest())
        if challenge != asked.get("code_challenge"):
            return self.refuse(400, "invalid_grant")
        now = int(time.time())
        payload = {"iss": self.origin(), "sub": "alice-sub", "aud": CLIENT[0], "exp": now + 300,
                   "iat": now, "nonce": asked.get("nonce"), "preferred_username": "alice"}
        payload.update(claims)
        with LOCK:
            LAST_SUB[0] = payload["sub"]
        header = {"alg": "RS256", "kid": "rsa", "typ": "JWT"}
        signing_input = (b64url(json.dumps(header).encode()) + "." +
                         b64url(json.dumps(payload).encode()))
        signature = RSA_KEY.sign(signing_input.encode(), padding.PKCS1v15(), hashes.SHA256())
        answer = {"access_token": secrets.token_urlsafe(16), "token_type": "Bearer",
                  "id_token": signing_input + "." + b64url(signature)}
        self.answer(200, json.dumps(answer).encode())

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
