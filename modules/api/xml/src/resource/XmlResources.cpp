/*
 * Connects the four XML operations to HTTP: a POST hands its "usi" argument and its body to the
 * matching method of the shared operations object, whose reply is returned unchanged. Each
 * constructor gives the base the name of the operation and the parameter store that the operations
 * object keeps for it.
 */
#include "XmlResources.h"

// `operations` is copied, not moved: arguments are evaluated in no fixed order, so a move could
// empty the pointer before operations->signParams() reads it. The same holds for the three
// constructors below.
SignResource::SignResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<xmlsec::XmlOperations> operations)
    : XmlResource(holder, "sign", operations, operations->signParams())
{
}

SignResource::Reply SignResource::_render_POST(const httpserver::http_request& request)
{
    return operations_->sign(request.get_arg("usi"), request.get_content());
}

EncryptResource::EncryptResource(std::shared_ptr<EngineHolder> holder,
                                 std::shared_ptr<xmlsec::XmlOperations> operations)
    : XmlResource(holder, "encryption", operations, operations->encryptParams())
{
}

EncryptResource::Reply EncryptResource::_render_POST(const httpserver::http_request& request)
{
    return operations_->encrypt(request.get_arg("usi"), request.get_content());
}

DecryptResource::DecryptResource(std::shared_ptr<EngineHolder> holder,
                                 std::shared_ptr<xmlsec::XmlOperations> operations)
    : XmlResource(holder, "decryption", operations, operations->decryptParams())
{
}

DecryptResource::Reply DecryptResource::_render_POST(const httpserver::http_request& request)
{
    return operations_->decrypt(request.get_arg("usi"), request.get_content());
}

ValidateSignResource::ValidateSignResource(std::shared_ptr<EngineHolder> holder,
                                           std::shared_ptr<xmlsec::XmlOperations> operations)
    : XmlResource(holder, "sign validation", operations, operations->validateParams())
{
}

ValidateSignResource::Reply ValidateSignResource::_render_POST(const httpserver::http_request& request)
{
    return operations_->validate(request.get_arg("usi"), request.get_content());
}
